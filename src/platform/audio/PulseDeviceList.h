#pragma once

#include "platform/audio/AudioDeviceList.h"

namespace kelvara {

// Input sources of the PulseAudio server (see AudioDeviceList for the contract).
class PulseDeviceList : public AudioDeviceList {
public:
    std::vector<AudioDeviceInfo> inputDevices() override;
    std::optional<AudioDeviceId> defaultInputDevice() override;
    void setChangeHandler(ChangeHandler handler) override;
};

} // namespace kelvara
