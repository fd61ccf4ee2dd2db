#pragma once

#include "platform/audio/AudioDeviceList.h"

#include <mutex>

namespace kelvara {

// A device list that tests script: set the devices, then announce a change.
class FakeAudioDeviceList : public AudioDeviceList {
public:
    std::vector<AudioDeviceInfo> inputDevices() override;
    std::optional<AudioDeviceId> defaultInputDevice() override;
    void setChangeHandler(ChangeHandler handler) override;

    // Replaces the list (no change is announced).
    void setDevices(std::vector<AudioDeviceInfo> devices);
    void setDefaultDevice(std::optional<AudioDeviceId> id);
    // Calls the change handler on the calling thread, as the system would from its own thread.
    void emitChange();
    int listCalls() const;

private:
    mutable std::mutex mutex_;
    std::vector<AudioDeviceInfo> devices_;
    std::optional<AudioDeviceId> default_;
    ChangeHandler handler_;
    int listCalls_ = 0;
};

} // namespace kelvara
