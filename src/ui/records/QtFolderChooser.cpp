#include "ui/records/QtFolderChooser.h"

#include <QFileDialog>

namespace kelvara::ui {

void QtFolderChooser::choose(Answer answer)
{
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Pick a folder where transcripts will be exported"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // finished runs once, on the main thread, for OK and for Cancel alike.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            answer(chosen.first());
        else
            answer(std::nullopt);
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace kelvara::ui
