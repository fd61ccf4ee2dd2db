#pragma once

#include "platform/audio/AudioPermissionProbe.h"

namespace kelvara {

// Permissions on PulseAudio (see AudioPermissionProbe for the contract).
class PulsePermissionProbe : public AudioPermissionProbe {
public:
    MicrophoneAuthorization microphoneStatus() override;
    void requestMicrophoneAccess(std::function<void(bool)> done) override;
    bool probeSystemAudio() override;
};

} // namespace kelvara
