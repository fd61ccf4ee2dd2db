/*
 * Provides the settings look's building blocks. SettingsCard is a rounded, outlined frame whose
 * vertical layout callers fill through content(). SegmentedPicker is a row of checkable buttons in
 * an exclusive QButtonGroup, with each button's id equal to its title's index. settingsToggle is a
 * QCheckBox with the body font. SegmentedPicker keeps programmatic selection (setCurrentIndex,
 * with group signals blocked) apart from user picks, which it reports through onPicked.
 */
#include "ui/settings/SettingsCard.h"

#include "ui/records/RecordsStyle.h"
#include "ui/shell/ShellStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kelvara::ui {

using namespace RecordsStyle;

SettingsCard::SettingsCard(QWidget* parent) : QFrame(parent)
{
    // Card colour, 10-px corner radius, and an outline of the secondary text colour at 15%
    // opacity.
    ShellStyle::setFrameBackground(this, card(), 10, withOpacity(secondaryText(), 0.15));
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(12, 12, 12, 12);
    content_->setSpacing(8);
    // Expanding horizontally makes the card take the full width of its section.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

SegmentedPicker::SegmentedPicker(const QStringList& titles, int maximumWidth, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("segmented"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#segmented { %1 }").arg(roundedBox(withOpacity(secondaryText(), 0.18), 6)));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    // Exclusive: checking one segment unchecks the rest. None is checked until setCurrentIndex or
    // a click.
    group_->setExclusive(true);
    const QString segmentSheet =
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; border-radius: 5px; padding: 3px 8px; }"
                       " QPushButton:checked { color: %2; background-color: %3; }")
            .arg(ShellStyle::rgba(secondaryText()), ShellStyle::rgba(primaryText()),
                 ShellStyle::rgba(withOpacity(primaryText(), 0.22)));
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new QPushButton(titles[i], this);
        segment->setCheckable(true);
        segment->setFont(RecordsStyle::font(TextStyle::caption, QFont::Medium));
        segment->setStyleSheet(segmentSheet);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The id is the position in titles, so currentIndex and the index handed to onPicked
        // handlers point straight into titles.
        group_->addButton(segment, i);
        row->addWidget(segment);
    }
    setMaximumWidth(maximumWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // An index with no segment, such as -1 or titles.size(), gives a null button and changes
    // nothing.
    if (auto* segment = group_->button(index)) {
        // Blocking the group's signals keeps onPicked handlers from running for this change,
        // including the unchecking of the previous segment.
        const QSignalBlocker quiet(group_);
        segment->setChecked(true);
    }
}

// checkedId is -1 while no segment is checked.
int SegmentedPicker::currentIndex() const { return group_->checkedId(); }

void SegmentedPicker::onPicked(std::function<void(int)> handler)
{
    // Toggled, not clicked: an accessible "Toggle" checks a segment without any click.
    connect(group_, &QButtonGroup::idToggled, this, [handler = std::move(handler)](int id, bool checked) {
        // A switch emits idToggled for the segment being unchecked as well as the one being
        // checked; only the checked one reaches the handler.
        if (checked)
            handler(id);
    });
}

QCheckBox* settingsToggle(const QString& title, QWidget* parent)
{
    auto* toggle = new QCheckBox(title, parent);
    toggle->setFont(RecordsStyle::font(TextStyle::body)); // its colours come from the popover's sheet
    return toggle;
}

} // namespace kelvara::ui
