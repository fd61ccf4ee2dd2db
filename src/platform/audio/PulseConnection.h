#pragma once

// Internal to the PulseAudio classes of this folder: the shared connection that contexts and their
// streams keep alive, and the bounded wait they all use.

#include "platform/audio/PulseContext.h"

#include <pulse/pulseaudio.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>

namespace kelvara {

class Clock;

struct PulseConnection {
    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds PulseAudio's lock; never taken on PulseAudio's own thread.
    class Lock {
    public:
        explicit Lock(PulseConnection& c) : m_(c.mainloop) { pa_threaded_mainloop_lock(m_); }
        ~Lock() { pa_threaded_mainloop_unlock(m_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_;
    };

    // Waits without PulseAudio's lock until pred() holds, the connection fails or deadlineMs (of
    // the clock) passes; returns pred(). pred runs under `mutex`.
    bool waitFor(qint64 deadlineMs, const std::function<bool()>& pred);
    // Wakes the waiters; callbacks set what pred() reads under `mutex` and then call this.
    void notify();
    // The bound of a wait starting now: the time-out, or the overall deadline when sooner.
    qint64 deadline() const;
    // The context's last error number; needs PulseAudio's lock.
    int lastErrnoLocked() const;
    // Throws when called on PulseAudio's own thread (a wait there could never end).
    void checkNotEventThread(const QString& what) const;
    bool failed() const;
    // The context's last error as text; needs PulseAudio's lock.
    QString lastErrorLocked() const;
    // Waits for a request whose callback sets `done` under `mutex`; cancels it on time-out. Throws
    // PulseError naming `what` when the request could not be made, failed or got no answer.
    void await(pa_operation* op, const bool& done, const QString& what);
    [[noreturn]] void throwNoAnswer(const QString& what) const;

    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    Clock* clock = nullptr;
    qint64 timeoutMs = 5000;
    std::atomic<qint64> overallDeadline{std::numeric_limits<qint64>::max()};
    QString serverLabel;
    std::atomic<pa_context_state_t> state{PA_CONTEXT_UNCONNECTED};
    std::mutex mutex;
    std::condition_variable cv;
    std::function<void(PulseEvent)> handler; // read and written under PulseAudio's lock
    bool followSourceOutputs = false;        // likewise
};

} // namespace kelvara
