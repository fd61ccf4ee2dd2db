#include "platform/audio/PulsePermissionProbe.h"

namespace kelvara {

MicrophoneAuthorization PulsePermissionProbe::microphoneStatus() { return MicrophoneAuthorization::authorized; }

void PulsePermissionProbe::requestMicrophoneAccess(std::function<void(bool)> done)
{
    if (done)
        done(true);
}

// Placeholder until the PulseAudio client lands.
bool PulsePermissionProbe::probeSystemAudio() { return false; }

} // namespace kelvara
