/*
 * Provides two clocks: SystemClock uses a process-wide monotonic timer and QTimers created on the
 * main thread, while ManualClock keeps its own elapsed count and a map of pending timers that
 * advance() fires in due order on its caller's thread. SystemClock hands scheduling to onMain, so
 * a cancel can arrive before its timer exists; such ids are remembered and the scheduling task
 * drops them. In both clocks waitUntil() blocks a worker on a condition variable; ManualClock
 * polls its manual time.
 */
#include "core/common/Clock.h"

#include "core/common/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <thread>

namespace kelvara {

void Clock::sleepFor(qint64 ms)
{
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    // Nothing notifies this private condition variable and the predicate is never true, so the
    // wait ends only at the deadline in this clock's time.
    waitUntil(lock, cv, elapsedMs() + ms, [] { return false; });
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

namespace {

QElapsedTimer& monotonic()
{
    // Started on first use, so elapsedMs() counts from the first call that reaches this timer.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Timers of the system clock live on the main thread; these maps are touched only there.
struct SystemTimers {
    QHash<TimerId, QPointer<QTimer>> live;
    QSet<TimerId> cancelledEarly;
};

SystemTimers& systemTimers()
{
    static SystemTimers timers;
    return timers;
}

} // namespace

QDateTime SystemClock::now() const { return QDateTime::currentDateTimeUtc(); }

qint64 SystemClock::elapsedMs() const { return monotonic().elapsed(); }

TimerId SystemClock::after(qint64 delayMs, std::function<void()> fn) { return schedule(delayMs, false, std::move(fn)); }

TimerId SystemClock::every(qint64 intervalMs, std::function<void()> fn) { return schedule(intervalMs, true, std::move(fn)); }

TimerId SystemClock::schedule(qint64 ms, bool repeating, std::function<void()> fn)
{
    const TimerId id = nextId_++;
    onMain([id, ms, repeating, fn = std::move(fn)]() mutable {
        auto& timers = systemTimers();
        // The cancel reached the main thread first; remove() takes the mark away as it drops this
        // timer.
        if (timers.cancelledEarly.remove(id))
            return;
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(!repeating);
        timer->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int interval, so delays are held to 0…INT_MAX ms.
        timer->setInterval(int(qBound<qint64>(0, ms, qint64(std::numeric_limits<int>::max()))));
        QObject::connect(timer, &QTimer::timeout, timer, [id, repeating, timer, fn]() {
            // A one-shot timer leaves the map before fn runs, so the map holds only timers that
            // can still fire.
            if (!repeating) {
                systemTimers().live.remove(id);
                timer->deleteLater();
            }
            fn();
        });
        timers.live.insert(id, timer);
        timer->start();
    });
    return id;
}

void SystemClock::cancel(TimerId id)
{
    auto doCancel = [id] {
        auto& timers = systemTimers();
        auto it = timers.live.find(id);
        if (it == timers.live.end()) {
            timers.cancelledEarly.insert(id);
            return;
        }
        // The QPointer is null once the timer object is gone; then only the entry is removed.
        if (*it) {
            (*it)->stop();
            (*it)->deleteLater();
        }
        timers.live.erase(it);
    };
    // On the main thread the cancel must take effect before the caller goes on.
    if (isMainThread())
        doCancel();
    else
        onMain(doCancel);
}

bool SystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, qint64 deadlineMs,
                            const std::function<bool()>& pred)
{
    const qint64 remaining = deadlineMs - elapsedMs();
    // Past the deadline the answer is pred() as it stands, with no wait.
    if (remaining <= 0)
        return pred();
    return cv.wait_for(lock, std::chrono::milliseconds(remaining), pred);
}

ManualClock::ManualClock(QDateTime start) : start_(start.toUTC()) {}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(mutex_);
    // Wall time is start plus manual elapsed plus the setNow offset, so advance() moves both
    // together.
    return start_.addMSecs(elapsed_.load() + offsetMs_);
}

qint64 ManualClock::elapsedMs() const { return elapsed_.load(); }

TimerId ManualClock::after(qint64 delayMs, std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    // A zero or negative delay is due at once and fires at the next advance(), even advance(0).
    timers_[id] = Pending{elapsed_.load() + std::max<qint64>(0, delayMs), 0, std::move(fn)};
    return id;
}

TimerId ManualClock::every(qint64 intervalMs, std::function<void()> fn)
{
    std::lock_guard lock(mutex_);
    const TimerId id = nextId_++;
    // At least 1 ms, so each firing moves a repeating timer's due forward and advance() ends.
    const qint64 interval = std::max<qint64>(1, intervalMs);
    timers_[id] = Pending{elapsed_.load() + interval, interval, std::move(fn)};
    return id;
}

void ManualClock::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

bool ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, qint64 deadlineMs,
                            const std::function<bool()>& pred)
{
    ++waiters_;
    bool result = false;
    for (;;) {
        if (pred()) {
            result = true;
            break;
        }
        // The deadline is manual time: a worker stays here until pred() holds or advance() reaches
        // deadlineMs.
        if (elapsed_.load() >= deadlineMs)
            break;
        // Short real waits only to notice advance(); the outcome depends on the manual time alone.
        cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    --waiters_;
    return result;
}

void ManualClock::advance(qint64 ms)
{
    // Fixed up front, so timers scheduled by a fired fn also fire in this call only when due by
    // target.
    const qint64 target = elapsed_.load() + std::max<qint64>(0, ms);
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            const qint64 late = lateMs_.load();
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                // Earliest due wins; the strict < keeps the lowest id among equal dues, since the
                // map is ordered by id.
                if (it->second.due + late <= target && (next == timers_.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == timers_.end())
                break;
            // With late 30 and a timer due at 100, advance(200) fires it at elapsed 130; if it
            // repeats every 100, its next turn would need 230, so it waits for a later advance().
            elapsed_.store(std::max(elapsed_.load(), next->second.due + late));
            fn = next->second.fn;
            if (next->second.interval > 0)
                next->second.due += next->second.interval;
            else
                timers_.erase(next);
        }
        // fn runs outside the lock, so it may schedule or cancel timers of this clock.
        fn();
    }
    elapsed_.store(target);
}

void ManualClock::setNow(const QDateTime& t)
{
    std::lock_guard lock(mutex_);
    // The offset makes now() equal t at the current elapsed time, and later advances move on from
    // t.
    offsetMs_ = start_.msecsTo(t.toUTC()) - elapsed_.load();
}

int ManualClock::pendingTimers() const
{
    std::lock_guard lock(mutex_);
    return int(timers_.size());
}

} // namespace kelvara
