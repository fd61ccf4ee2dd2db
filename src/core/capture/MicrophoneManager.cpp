/*
 * Keeps the list of pickable input devices, the system default and the user's chosen device. The
 * choice is stored in the defaults by device uid, not by numeric id. The constructor reads the
 * list, restores a saved choice only when a listed device has that uid, and registers a change
 * handler that refreshes on the main thread. A refresh drops a choice whose device is gone, which
 * also removes the saved uid. effectiveDevice falls back from the choice to the default, then to
 * the first listed device.
 */
#include "core/capture/MicrophoneManager.h"

#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/MainThread.h"
#include "platform/audio/AudioInputEngine.h"
#include "platform/audio/AudioPlatform.h"

#include <QPointer>

#include <algorithm>

namespace kelvara {

MicrophoneManager& MicrophoneManager::shared()
{
    // Allocated once and never deleted, so the reference stays valid for the rest of the process.
    static MicrophoneManager* manager = new MicrophoneManager(AudioPlatform::deviceList(), DefaultsStore::shared());
    return *manager;
}

MicrophoneManager::MicrophoneManager(AudioDeviceList& devices, DefaultsStore& defaults) : devices_(devices), defaults_(defaults)
{
    available_ = listInputDevices(devices_);
    default_ = devices_.defaultInputDevice();
    // If no listed device has the saved uid, nothing is selected, yet the key is kept, because
    // persistSelection does not run.
    if (const auto saved = defaults_.optionalString(userDefaultsKey)) {
        for (const auto& device : available_) {
            if (device.uid == *saved) {
                setSelectedDeviceID(device.id);
                break;
            }
        }
    }
    QPointer<MicrophoneManager> self(this);
    // onMain moves the refresh to the main thread; the QPointer checked there skips it once the
    // manager is gone.
    devices_.setChangeHandler([self] {
        onMain([self] {
            if (self)
                self->refresh();
        });
    });
}

std::vector<AudioInputDevice> MicrophoneManager::listInputDevices(AudioDeviceList& devices)
{
    std::vector<AudioInputDevice> result;
    for (const auto& info : devices.inputDevices()) {
        if (info.inputChannels < 1)
            continue;
        AudioInputDevice device;
        device.id = info.id;
        // A missing uid falls back to the decimal id (id 73 gives "73"), so every listed device
        // has something to persist.
        device.name = info.name && !info.name->isEmpty() ? *info.name : QStringLiteral("Unknown Device");
        device.uid = info.uid && !info.uid->isEmpty() ? *info.uid : QString::number(info.id);
        // The system's own aggregate and our former tap device are never inputs to pick.
        if (device.name.contains(QStringLiteral("CADefaultDeviceAggregate")) || device.name == QStringLiteral("Kelvara-SystemTap"))
            continue;
        result.push_back(device);
    }
    return result;
}

void MicrophoneManager::refresh()
{
    auto listed = listInputDevices(devices_);
    const auto defaultInput = devices_.defaultInputDevice();
    bool dropChoice = false;
    {
        std::lock_guard lock(mutex_);
        available_ = std::move(listed);
        default_ = defaultInput;
        // The lock is released before setSelectedDeviceID, which locks the same non-recursive
        // mutex again through persistSelection.
        if (selected_) {
            dropChoice = std::none_of(available_.begin(), available_.end(), [&](const auto& d) { return d.id == *selected_; });
        }
    }
    emit availableDevicesChanged();
    if (dropChoice)
        setSelectedDeviceID(std::nullopt);
}

std::vector<AudioInputDevice> MicrophoneManager::availableDevices() const
{
    std::lock_guard lock(mutex_);
    return available_;
}

std::optional<AudioDeviceId> MicrophoneManager::selectedDeviceID() const
{
    std::lock_guard lock(mutex_);
    return selected_;
}

void MicrophoneManager::setSelectedDeviceID(std::optional<AudioDeviceId> id)
{
    {
        std::lock_guard lock(mutex_);
        selected_ = id;
    }
    // persistSelection looks the id up in available_: an id that is not listed removes the saved
    // key rather than storing it.
    persistSelection();
    emit selectedDeviceIDChanged();
}

std::optional<AudioInputDevice> MicrophoneManager::selectedDevice() const
{
    std::lock_guard lock(mutex_);
    if (!selected_)
        return std::nullopt;
    for (const auto& device : available_)
        if (device.id == *selected_)
            return device;
    return std::nullopt;
}

std::optional<AudioInputDevice> MicrophoneManager::effectiveDevice() const
{
    // selectedDevice takes and releases the lock before the lock below is taken.
    if (auto chosen = selectedDevice())
        return chosen;
    std::lock_guard lock(mutex_);
    if (available_.empty())
        return std::nullopt;
    const auto byDefault = std::find_if(available_.begin(), available_.end(), [&](const auto& d) { return d.id == default_; });
    // A default that is not in the filtered list (none, or an excluded device) falls back to the
    // first listed entry.
    return byDefault != available_.end() ? *byDefault : available_.front();
}

void MicrophoneManager::persistSelection()
{
    if (const auto device = selectedDevice())
        defaults_.setString(userDefaultsKey, device->uid);
    else
        defaults_.remove(userDefaultsKey);
}

bool MicrophoneManager::applyInputDevice(AudioDeviceId id, AudioInputEngine& engine)
{
    const int status = engine.setInputDevice(id);
    // Any non-zero status is logged with the id and reported as false; the stored selection is
    // left as it was.
    if (status == 0)
        return true;
    Logging::plain(QStringLiteral("[Kelvara] Failed to set input device %1: OSStatus %2").arg(id).arg(status));
    return false;
}

} // namespace kelvara
