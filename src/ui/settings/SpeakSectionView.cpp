/*
 * Builds the Speak section: a heading, the enable toggle, a mode picker with its caption, a
 * cleanup picker, and an orange caption row with an Open Settings link. User input goes straight
 * to the model's setters. The model's changed signal runs refresh(), which reads DictationSettings
 * back into every control. Picker positions map to entries of allDictationActivationModes() and
 * allDictationCleanupAggressivenesses(), and refresh() uses int(enum) as the index. So each enum's
 * values must match its position in those lists.
 */
#include "ui/settings/SpeakSectionView.h"

#include "core/settings/SpeakSectionModel.h"
#include "ui/records/RecordsStyle.h"
#include "ui/settings/SettingsCard.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

namespace {
// Returns an unparented layout with the title at the left and the picker pushed to the right. The
// caller must add it to a parent layout.
QHBoxLayout* pickerRow(const QString& title, SegmentedPicker* picker, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(textLabel(title, TextStyle::callout, primaryText(), false, parent));
    row->addStretch(1);
    row->addWidget(picker, 0, Qt::AlignVCenter);
    return row;
}
} // namespace

SpeakSectionView::SpeakSectionView(SpeakSectionModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("SpeakSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(textLabel(QStringLiteral("Speak"), TextStyle::headline, primaryText(), false, this, QFont::DemiBold));

    enabled_ = settingsToggle(QStringLiteral("Enable Speak"), this);
    enabled_->setObjectName(QStringLiteral("enableSpeak"));
    // Toggled, not clicked: the setting follows the box however it changes (an assistive tool's
    // "Toggle" action ticks it without a click).
    connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { model_.setEnabled(on); });
    column->addWidget(enabled_);

    QStringList modes;
    for (const auto mode : allDictationActivationModes())
        modes << displayName(mode);
    mode_ = new SegmentedPicker(modes, 220, this);
    mode_->setObjectName(QStringLiteral("speakMode"));
    mode_->setAccessibleName(QStringLiteral("Speak mode"));
    // The picked index is turned back into a mode through .at(), which throws std::out_of_range
    // for an index outside the list.
    mode_->onPicked([this](int index) { model_.setActivationMode(allDictationActivationModes().at(size_t(index))); });
    // The caption sits close under its row, apart from the next one.
    auto* modeRows = new QVBoxLayout;
    modeRows->setSpacing(3);
    modeRows->addLayout(pickerRow(QStringLiteral("Mode"), mode_, this));
    modeCaption_ = textLabel(QString(), TextStyle::caption, secondaryText(), true, this);
    modeCaption_->setObjectName(QStringLiteral("modeCaption"));
    modeRows->addWidget(modeCaption_);
    column->addLayout(modeRows);

    QStringList levels;
    for (const auto level : allDictationCleanupAggressivenesses())
        levels << displayName(level);
    cleanup_ = new SegmentedPicker(levels, 320, this);
    cleanup_->setObjectName(QStringLiteral("cleanupLevel"));
    cleanup_->setAccessibleName(QStringLiteral("Cleanup aggressiveness"));
    // Same mapping as the mode picker: the segment index selects the entry at that position in the
    // aggressiveness list.
    cleanup_->onPicked([this](int index) {
        model_.setCleanupAggressiveness(allDictationCleanupAggressivenesses().at(size_t(index)));
    });
    column->addLayout(pickerRow(QStringLiteral("Cleanup"), cleanup_, this));

    captionRow_ = new QWidget(this);
    auto* captionLine = new QHBoxLayout(captionRow_);
    captionLine->setContentsMargins(0, 0, 0, 0);
    captionLine->setSpacing(6);
    caption_ = textLabel(QString(), TextStyle::caption, orange(), true, captionRow_);
    caption_->setObjectName(QStringLiteral("cleanupCaption"));
    captionLine->addWidget(caption_, 1, Qt::AlignTop);
    // The link sits in the same row as the caption, aligned to the top, so it stays level with the
    // caption's first line.
    openSettings_ = button(QStringLiteral("Open Settings"), ButtonStyle::link, TextStyle::caption, captionRow_);
    openSettings_->setObjectName(QStringLiteral("openSettings"));
    connect(openSettings_, &QPushButton::clicked, this, [this] { model_.openSettingsLink(); });
    captionLine->addWidget(openSettings_, 0, Qt::AlignTop);
    column->addWidget(captionRow_);

    connect(&model_, &SpeakSectionModel::changed, this, &SpeakSectionView::refresh);
    refresh();
}

void SpeakSectionView::refresh()
{
    const DictationSettings& settings = model_.dictationSettings();
    {
        // Signals are blocked while setting the box from the model. Otherwise toggled would call
        // setEnabled again during refresh. The scope ends the block right after.
        const QSignalBlocker quiet(enabled_);
        enabled_->setChecked(settings.isEnabled);
    }
    // int(activationMode) is used directly as the segment index. Reordering the enum against the
    // list would select the wrong segment.
    mode_->setCurrentIndex(int(settings.activationMode));
    const auto modeCaption = model_.modeCaption();
    modeCaption_->setText(modeCaption.value_or(QString()));
    modeCaption_->setVisible(modeCaption.has_value());
    cleanup_->setCurrentIndex(int(settings.cleanupAggressiveness));
    const auto& caption = model_.cleanupUnavailableCaption();
    caption_->setText(caption.value_or(QString()));
    // The whole caption row, link included, is hidden when there is no unavailability caption.
    captionRow_->setVisible(caption.has_value());
    // Inside a visible caption row, the link shows only when the model asks for it. Otherwise the
    // caption appears alone.
    openSettings_->setVisible(model_.showsOpenSettingsLink());
}

} // namespace kelvara::ui
