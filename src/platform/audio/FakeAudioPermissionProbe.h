#pragma once

#include "platform/audio/AudioPermissionProbe.h"

#include <condition_variable>
#include <mutex>

namespace kelvara {

// Permissions that tests script. A microphone request answers from a pool thread, as the system
// answers later; a system-audio probe can hang until released.
class FakeAudioPermissionProbe : public AudioPermissionProbe {
public:
    MicrophoneAuthorization microphoneStatus() override;
    void requestMicrophoneAccess(std::function<void(bool)> done) override;
    bool probeSystemAudio() override;

    void setMicrophoneStatus(MicrophoneAuthorization status);
    // What the user answers to a request; a grant also makes the status authorized.
    void setRequestAnswer(bool grant);
    void setSystemAudioAuthorized(bool authorized);
    // Probes block until releaseProbes() (a real safety bound of a minute).
    void holdProbes(bool hold);
    void releaseProbes();
    int requestCalls() const;
    int probeCalls() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    MicrophoneAuthorization status_ = MicrophoneAuthorization::authorized;
    bool answer_ = true;
    bool systemAudio_ = true;
    bool hold_ = false;
    quint64 generation_ = 0;
    int requestCalls_ = 0;
    int probeCalls_ = 0;
};

} // namespace kelvara
