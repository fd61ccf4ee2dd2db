#pragma once

#include "platform/audio/AudioInputDevice.h"

#include <functional>
#include <vector>

namespace kelvara {

// The system's input devices and their changes (the input-device choice lists them, the capture
// records from one of them).
//
// Linux implementation (PulseAudio): the sources that are not monitors (monitor_of_sink ==
// PA_INVALID_INDEX), in the server's order: id = source index, name = description, uid = source
// name (it persists across restarts), inputChannels = the sample format's channel count. Changes
// come from pa_context_subscribe (PA_SUBSCRIPTION_MASK_SOURCE | SERVER for the default source).
// No server: an empty list, never a hang.
class AudioDeviceList {
public:
    using ChangeHandler = std::function<void()>;

    virtual ~AudioDeviceList() = default;

    // The input devices now; empty when the system cannot be asked. Bounded.
    virtual std::vector<AudioDeviceInfo> inputDevices() = 0;
    // The system's default input, when known. Bounded.
    virtual std::optional<AudioDeviceId> defaultInputDevice() = 0;
    // handler is called, from any thread, whenever a device comes, goes or changes, or the default
    // input changes. One handler; replaces any.
    virtual void setChangeHandler(ChangeHandler handler) = 0;
};

} // namespace kelvara
