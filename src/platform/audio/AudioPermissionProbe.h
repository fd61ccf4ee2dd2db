#pragma once

#include <QString>

#include <functional>

namespace kelvara {

// The system's answer on microphone access.
enum class MicrophoneAuthorization {
    notDetermined,
    restricted,
    denied,
    authorized,
};

QString toString(MicrophoneAuthorization value);

// The platform side of the microphone and system-audio permissions.
//
// Linux implementation (PulseAudio): there is no permission model. The microphone is always
// authorized (requestMicrophoneAccess answers true at once). System audio is authorised when the
// server answers and has a default sink; the probe connects with PA_CONTEXT_NOAUTOSPAWN and gives
// up (false) within about 2 s.
class AudioPermissionProbe {
public:
    virtual ~AudioPermissionProbe() = default;

    virtual MicrophoneAuthorization microphoneStatus() = 0;
    // Asks the user; done(granted) is called once, from any thread.
    virtual void requestMicrophoneAccess(std::function<void(bool)> done) = 0;
    // Blocks its caller until it knows whether system audio can be captured; bounded.
    virtual bool probeSystemAudio() = 0;
};

} // namespace kelvara
