#pragma once

#include "platform/audio/AudioDeviceList.h"

#include <QString>

#include <memory>
#include <mutex>

namespace kelvara {

class Clock;
class PulseContext;

// Input sources of the PulseAudio server (see AudioDeviceList for the contract). Keeps one
// subscribed connection; one the server dropped is replaced at the next call, which also tells the
// change handler once the server is back. Callable from any thread; a call made from inside the
// change handler (PulseAudio's thread) answers empty instead of waiting on itself.
class PulseDeviceList : public AudioDeviceList {
public:
    struct Options {
        QString server;         // empty: the usual server lookup
        qint64 timeoutMs = 2000;
        Clock* clock = nullptr; // nullptr: the system clock
    };
    explicit PulseDeviceList(Options options);
    PulseDeviceList() : PulseDeviceList(Options{}) {}
    ~PulseDeviceList() override;

    std::vector<AudioDeviceInfo> inputDevices() override;
    std::optional<AudioDeviceId> defaultInputDevice() override;
    void setChangeHandler(ChangeHandler handler) override;

private:
    // The connection, made anew when there is none or the server dropped it; nullptr when no
    // server answers. reconnected: an earlier connection was replaced.
    PulseContext* contextLocked(bool& reconnected);
    std::vector<AudioDeviceInfo> listLocked(bool& reconnected);
    void changed();

    Options options_;
    std::mutex mutex_; // callers only; PulseAudio's thread never takes it
    std::unique_ptr<PulseContext> context_;
    std::mutex handlerMutex_;
    ChangeHandler handler_;
};

} // namespace kelvara
