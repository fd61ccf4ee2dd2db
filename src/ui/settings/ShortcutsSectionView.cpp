/*
 * Builds the Shortcuts section: a heading, then a Speak card and a Listen card. Each card holds a
 * title, a ShortcutRecorderView over that row's recorder model, and a status line. addStatus
 * creates each status line once. refresh() runs on the model's changed signal and rewrites the
 * Speak title and both status lines. The Listen title is set once from the static listenRowTitle
 * and never updated.
 */
#include "ui/settings/ShortcutsSectionView.h"

#include "core/settings/ShortcutsSectionModel.h"
#include "ui/records/RecordsStyle.h"
#include "ui/settings/SettingsCard.h"
#include "ui/settings/ShortcutRecorderView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

ShortcutsSectionView::ShortcutsSectionView(ShortcutsSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("ShortcutsSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(textLabel(QStringLiteral("Shortcuts"), TextStyle::headline, primaryText(), false, this, QFont::DemiBold));

    auto* speakCard = new SettingsCard(this);
    speakTitle_ = textLabel(QString(), TextStyle::subheadline, primaryText(), false, speakCard, QFont::DemiBold);
    speakTitle_->setObjectName(QStringLiteral("speakTitle"));
    speakCard->content()->addWidget(speakTitle_);
    // Each recorder view is parented to its card and gets its own recorder model, so the two
    // record independently.
    speakRecorder_ = new ShortcutRecorderView(model_.speakRecorder(), speakCard);
    speakCard->content()->addWidget(speakRecorder_);
    speakStatus_ = addStatus(speakCard, QStringLiteral("speak"));
    column->addWidget(speakCard);

    auto* listenCard = new SettingsCard(this);
    listenCard->content()->addWidget(
        textLabel(ShortcutsSectionModel::listenRowTitle(), TextStyle::subheadline, primaryText(), false, listenCard, QFont::DemiBold));
    listenRecorder_ = new ShortcutRecorderView(model_.listenRecorder(), listenCard);
    listenCard->content()->addWidget(listenRecorder_);
    listenStatus_ = addStatus(listenCard, QStringLiteral("listen"));
    column->addWidget(listenCard);

    connect(&model_, &ShortcutsSectionModel::changed, this, &ShortcutsSectionView::refresh);
    refresh();
}

ShortcutsSectionView::StatusLine ShortcutsSectionView::addStatus(QWidget* card, const QString& name)
{
    // The static_cast requires card to really be a SettingsCard. Both calls in the constructor
    // pass one.
    auto* layout = static_cast<SettingsCard*>(card)->content();
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // The labels start as a teal checkmark with empty text. The first refresh() replaces them
    // right after construction.
    StatusLine line{symbolLabel(QStringLiteral("checkmark.circle.fill"), teal(), TextStyle::caption, card),
                    textLabel(QString(), TextStyle::caption, secondaryText(), false, card),
                    textLabel(QString(), TextStyle::caption, secondaryText(), true, card)};
    // The prefix makes the object names unique per card, for example "speakStatus" and
    // "listenReason".
    line.text->setObjectName(name + QStringLiteral("Status"));
    line.reason->setObjectName(name + QStringLiteral("Reason"));
    row->addWidget(line.symbol);
    row->addWidget(line.text);
    row->addStretch(1);
    layout->addLayout(row);
    // The reason label goes under the status row rather than inside it, so a long reason does not
    // widen the row.
    layout->addWidget(line.reason);
    return line;
}

void ShortcutsSectionView::show(const StatusLine& line, bool active, const QString& status, const std::optional<QString>& reason)
{
    // For example, an inactive shortcut shows an orange exclamation mark in place of the teal
    // checkmark.
    setSymbol(line.symbol, active ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle.fill"),
              active ? teal() : orange(), TextStyle::caption);
    line.text->setText(status);
    line.reason->setText(reason.value_or(QString()));
    // A nullopt reason hides the label. A present but empty string keeps it visible.
    line.reason->setVisible(reason.has_value());
}

void ShortcutsSectionView::refresh()
{
    // Only the Speak title comes from the model on each refresh.
    speakTitle_->setText(model_.speakRowTitle());
    show(speakStatus_, model_.speakShortcutActive(), model_.speakStatusText(), model_.speakReason());
    show(listenStatus_, model_.listenShortcutActive(), model_.listenStatusText(), model_.listenReason());
}

} // namespace kelvara::ui
