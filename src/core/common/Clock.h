#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace kelvara {

using TimerId = quint64;

// Every "now", timer and bounded wait goes through a Clock, so tests drive time by hand
// (ManualClock) instead of waiting on the wall clock.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time in UTC.
    virtual QDateTime now() const = 0;
    // Monotonic milliseconds, for durations and deadlines.
    virtual qint64 elapsedMs() const = 0;

    // Runs fn once on the main thread after delayMs. Callable from any thread.
    virtual TimerId after(qint64 delayMs, std::function<void()> fn) = 0;
    // Runs fn on the main thread every intervalMs until cancelled.
    virtual TimerId every(qint64 intervalMs, std::function<void()> fn) = 0;
    // Cancels a pending timer; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // For worker threads: waits on cv (lock held) until pred() holds or elapsedMs() reaches
    // deadlineMs. Returns pred(). Never call on the main thread with a ManualClock.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           qint64 deadlineMs, const std::function<bool()>& pred) = 0;

    // Sleeps a worker thread for ms of this clock's time.
    void sleepFor(qint64 ms);

    // The process's real clock.
    static Clock& system();
};

class SystemClock : public Clock {
public:
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    TimerId after(qint64 delayMs, std::function<void()> fn) override;
    TimerId every(qint64 intervalMs, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, qint64 deadlineMs,
                   const std::function<bool()>& pred) override;

private:
    TimerId schedule(qint64 ms, bool repeating, std::function<void()> fn);
    std::atomic<TimerId> nextId_{1};
};

// A clock that moves only when the test advances it. Timers fire inside advance(), on the thread
// that calls it (the test's main thread), in due order.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc()));

    QDateTime now() const override;
    qint64 elapsedMs() const override;
    TimerId after(qint64 delayMs, std::function<void()> fn) override;
    TimerId every(qint64 intervalMs, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, qint64 deadlineMs,
                   const std::function<bool()>& pred) override;

    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(qint64 ms);
    // From now on every timer fires ms after it falls due, as on a main thread a busy machine runs
    // late; a repeating one keeps its beat. 0: on time.
    void runTimersLate(qint64 ms) { lateMs_ = std::max<qint64>(0, ms); }
    void advanceSeconds(double s) { advance(qint64(s * 1000)); }
    // Sets the wall time without moving the monotonic time or firing timers.
    void setNow(const QDateTime& t);
    int pendingTimers() const;
    // Number of worker threads currently inside waitUntil.
    int waiters() const { return waiters_.load(); }

private:
    struct Pending {
        qint64 due;
        qint64 interval; // 0 = once
        std::function<void()> fn;
    };
    mutable std::mutex mutex_;
    QDateTime start_;
    qint64 offsetMs_ = 0; // wall offset from setNow
    std::atomic<qint64> elapsed_{0};
    std::atomic<qint64> lateMs_{0};
    std::map<TimerId, Pending> timers_;
    TimerId nextId_ = 1;
    std::atomic<int> waiters_{0};
};

} // namespace kelvara
