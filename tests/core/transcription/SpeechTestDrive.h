#pragma once

#include "core/common/Clock.h"
#include "core/common/Logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace kelvara::test {

// A manual clock that notes the sleeps workers begin on it, so a test can move time on to exactly
// the end of each sleep: whatever the machine's load, each step wakes one sleep, none is skipped
// and time never overshoots. A step wakes the sleeper at once, so a step costs no polling delay.
// Meant for code with one sleeping thread at a time (the back end's wait or its stall watcher).
class SteppingClock : public Clock {
public:
    QDateTime now() const override { return manual.now(); }
    qint64 elapsedMs() const override { return manual.elapsedMs(); }
    TimerId after(qint64 delayMs, std::function<void()> fn) override { return manual.after(delayMs, std::move(fn)); }
    TimerId every(qint64 intervalMs, std::function<void()> fn) override { return manual.every(intervalMs, std::move(fn)); }
    void cancel(TimerId id) override { manual.cancel(id); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, qint64 deadlineMs,
                   const std::function<bool()>& pred) override
    {
        {
            std::lock_guard guard(sleepersMutex_);
            sleepers_.push_back(&cv);
        }
        lastDeadline = deadlineMs;
        lastSleepMs = deadlineMs - manual.elapsedMs();
        ++sleeps;
        const bool result = manual.waitUntil(lock, cv, deadlineMs, pred);
        {
            // Taken off before returning, so a step never wakes a condition that is gone.
            std::lock_guard guard(sleepersMutex_);
            sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &cv));
        }
        return result;
    }

    // Moves time on to the end of the sleep begun since the last step, if any, unless hold says to
    // leave a sleep of that length alone; true when it did.
    bool stepIfSleeping()
    {
        const int begun = sleeps.load();
        if (begun == stepped || manual.waiters() == 0)
            return false;
        if (hold && hold(lastSleepMs.load()))
            return false;
        stepped = begun;
        manual.advance(std::max<qint64>(0, lastDeadline.load() - manual.elapsedMs()));
        std::lock_guard guard(sleepersMutex_);
        for (std::condition_variable* cv : sleepers_)
            cv->notify_all();
        return true;
    }

    ManualClock manual;
    std::atomic<int> sleeps{0};
    std::atomic<qint64> lastDeadline{0};
    std::atomic<qint64> lastSleepMs{0};
    // Sleeps that must end of themselves, not by a step: once a test has ended a download, the
    // back end has to stop its stall watcher, and stepping the watcher's ticks meanwhile would
    // let it see minutes without progress that never were. Set and read on the stepping thread.
    std::function<bool(qint64 sleepMs)> hold;

private:
    int stepped = 0;
    std::mutex sleepersMutex_;
    std::vector<std::condition_variable*> sleepers_;
};

template <typename T>
std::future<T> startWork(std::function<T()> work)
{
    return std::async(std::launch::async, std::move(work));
}

// Ends every sleep a worker begins on the clock, until work is done. onStep runs after every step
// with the clock's elapsed seconds, so a test can change the script at a given time. Real time
// only catches a broken test: it gives up after `stuck` without a step, however long a slow
// machine takes for all of them.
template <typename T>
bool drive(SteppingClock& clock, std::future<T>& work, const std::function<void(double)>& onStep = {},
           std::chrono::seconds stuck = std::chrono::seconds(60))
{
    auto lastStep = std::chrono::steady_clock::now();
    while (work.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (clock.stepIfSleeping()) {
            lastStep = std::chrono::steady_clock::now();
            if (onStep)
                onStep(double(clock.elapsedMs()) / 1000.0);
        } else if (std::chrono::steady_clock::now() - lastStep > stuck) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    return true;
}

// The same for work that reports back through the main thread's event loop: steps the clock and
// processes events until done() holds; false when it still doesn't after `stuck` without a step.
inline bool driveEvents(SteppingClock& clock, const std::function<bool()>& done, const std::function<void()>& onStep = {},
                        std::chrono::seconds stuck = std::chrono::seconds(60))
{
    auto lastStep = std::chrono::steady_clock::now();
    while (!done()) {
        if (clock.stepIfSleeping()) {
            lastStep = std::chrono::steady_clock::now();
            if (onStep)
                onStep();
        } else if (std::chrono::steady_clock::now() - lastStep > stuck) {
            return done();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

inline QString logText()
{
    QFile file(Logging::logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace kelvara::test
