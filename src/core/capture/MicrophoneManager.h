#pragma once

#include "platform/audio/AudioDeviceList.h"
#include "platform/audio/AudioInputDevice.h"

#include <QObject>

#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class AudioInputEngine;
class DefaultsStore;

// The input devices and the user's choice among them, remembered by persistent uid under
// "Kelvara.selectedMicUID". Writes happen on the main thread; reads are safe from any thread (the
// capture reads the choice while it starts off the main thread).
class MicrophoneManager : public QObject {
    Q_OBJECT
public:
    static inline const QString userDefaultsKey = QStringLiteral("Kelvara.selectedMicUID");

    static MicrophoneManager& shared();
    // Lists the devices, restores the saved choice and follows the list's changes, in that order.
    MicrophoneManager(AudioDeviceList& devices, DefaultsStore& defaults);

    // Lists again (always announcing), and drops a chosen device that has gone. Main thread.
    void refresh();

    std::vector<AudioInputDevice> availableDevices() const;
    // None: the system default input.
    std::optional<AudioDeviceId> selectedDeviceID() const;
    // Chooses a device (none: the default) and stores its uid, or removes the key. Main thread.
    void setSelectedDeviceID(std::optional<AudioDeviceId> id);
    // The chosen device when it is in the list.
    std::optional<AudioInputDevice> selectedDevice() const;
    // The device recorded: the chosen one, else the system's default input (which the microphone
    // follows), else the first listed.
    std::optional<AudioInputDevice> effectiveDevice() const;

    // Points engine's input at device id; false (after one plain log line) when it cannot. Throws
    // the engine's AudioPlatformError when the sound server cannot be reached.
    static bool applyInputDevice(AudioDeviceId id, AudioInputEngine& engine);
    // The platform's devices with the fallbacks applied and the devices nobody may pick left out.
    static std::vector<AudioInputDevice> listInputDevices(AudioDeviceList& devices);

signals:
    void availableDevicesChanged();
    void selectedDeviceIDChanged();

private:
    void persistSelection();

    AudioDeviceList& devices_;
    DefaultsStore& defaults_;
    mutable std::mutex mutex_;
    std::vector<AudioInputDevice> available_;
    std::optional<AudioDeviceId> default_;
    std::optional<AudioDeviceId> selected_;
};

} // namespace kelvara
