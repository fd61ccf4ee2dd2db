#include "ui/shell/RecordsTab.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/shell/RecordsPlaceholderModel.h"
#include "ui/shell/ShellStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace ShellStyle;

QWidget* makeRecordsTab(const RecordsTabContext& context, QWidget* parent)
{
    auto* tab = new QWidget(parent);
    auto* model = new RecordsPlaceholderModel(context.router, context.services, tab);
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel* title = label(QString(), TextStyle::headline);
    title->setWordWrap(true);
    QLabel* status = label(QString(), TextStyle::caption, ShellColor::secondary);
    column->addWidget(title);
    column->addWidget(status);
    column->addStretch();
    const auto bind = [model, title, status] {
        title->setText(model->title());
        status->setText(model->status());
        status->setVisible(!model->status().isEmpty());
    };
    QObject::connect(model, &RecordsPlaceholderModel::changed, tab, bind);
    // A transcription that ends changes the meeting's status.
    QObject::connect(&context.recording, &RecordingCoordinator::isTranscribingChanged, model, &RecordsPlaceholderModel::refresh);
    bind();
    return tab;
}

} // namespace kelvara::ui
