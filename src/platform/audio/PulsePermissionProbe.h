#pragma once

#include "platform/audio/AudioPermissionProbe.h"

#include <QString>

namespace kelvara {

class Clock;

// Permissions on PulseAudio (see AudioPermissionProbe for the contract).
class PulsePermissionProbe : public AudioPermissionProbe {
public:
    struct Options {
        QString server;         // empty: the usual server lookup
        qint64 timeoutMs = 2000; // bound of the whole system-audio probe
        Clock* clock = nullptr;  // nullptr: the system clock
    };
    explicit PulsePermissionProbe(Options options) : options_(std::move(options)) {}
    PulsePermissionProbe() : PulsePermissionProbe(Options{}) {}

    MicrophoneAuthorization microphoneStatus() override;
    void requestMicrophoneAccess(std::function<void(bool)> done) override;
    bool probeSystemAudio() override;

private:
    Options options_;
};

} // namespace kelvara
