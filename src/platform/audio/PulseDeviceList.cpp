#include "platform/audio/PulseDeviceList.h"

namespace kelvara {

// Placeholder until the PulseAudio client lands: no devices.
std::vector<AudioDeviceInfo> PulseDeviceList::inputDevices() { return {}; }
std::optional<AudioDeviceId> PulseDeviceList::defaultInputDevice() { return std::nullopt; }
void PulseDeviceList::setChangeHandler(ChangeHandler) {}

} // namespace kelvara
