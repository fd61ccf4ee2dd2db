/*
 * Shows the microphone choice as a combo box with a refresh button. The list is rebuilt from
 * MicrophoneManager whenever its devices or selection change. A user's pick goes back to the
 * manager, with no id for "System Default".
 */
#include "ui/settings/MicPickerWidget.h"

#include "core/capture/MicrophoneManager.h"
#include "ui/notices/SymbolIcons.h"
#include "ui/shell/ShellStyle.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

namespace kelvara::ui {

using namespace ShellStyle;

MicPickerWidget::MicPickerWidget(MicrophoneManager& mics, QWidget* parent) : QWidget(parent), mics_(mics)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    picker_ = new QComboBox(this);
    picker_->setFont(ShellStyle::font(TextStyle::callout));
    picker_->setAccessibleName(QStringLiteral("Microphone"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(8);
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(picker_, 1);
    refresh_ = button(QString(), ButtonKind::plain, ShellColor::secondary, TextStyle::caption, this);
    refresh_->setIcon(QIcon(SymbolIcons::pixmap(QStringLiteral("arrow.clockwise"), color(ShellColor::secondary), pixelSize(TextStyle::caption))));
    refresh_->setToolTip(QStringLiteral("Refresh device list"));
    refresh_->setAccessibleName(QStringLiteral("Refresh device list"));
    row->addWidget(refresh_);

    // activated() fires only on a user's choice, not on setCurrentIndex(), so rebuilding never
    // writes back to the manager. The "System Default" row has no data, which maps to no device
    // id.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant data = picker_->itemData(index);
        mics_.setSelectedDeviceID(data.isValid() ? std::optional<AudioDeviceId>(data.toUInt()) : std::nullopt);
    });
    connect(refresh_, &QPushButton::clicked, this, [this] { mics_.refresh(); });
    connect(&mics_, &MicrophoneManager::availableDevicesChanged, this, &MicPickerWidget::rebuild);
    connect(&mics_, &MicrophoneManager::selectedDeviceIDChanged, this, &MicPickerWidget::rebuild);
    // Fills the list once, so the current devices show before any signal arrives.
    rebuild();
}

void MicPickerWidget::rebuild()
{
    // Blocks the combo box's signals while its items are cleared and re-added.
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    picker_->addItem(QStringLiteral("System Default"));
    const auto selected = mics_.selectedDeviceID();
    // Stays at 0, "System Default", when no id is selected or the selected id is not among the
    // available devices.
    int current = 0;
    // Entries are told apart by id: two devices with one name stay two entries.
    for (const AudioInputDevice& device : mics_.availableDevices()) {
        picker_->addItem(device.name, QVariant::fromValue(uint(device.id)));
        if (selected && *selected == device.id)
            current = picker_->count() - 1;
    }
    picker_->setCurrentIndex(current);
}

} // namespace kelvara::ui
