#pragma once

#include "core/common/Clock.h"
#include "core/common/Logging.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kelvara::test {

// A manual clock that notes the sleeps workers begin on it, so a test can move time on to exactly
// the end of each sleep: whatever the machine's load, each step wakes one sleep, none is skipped
// and time never overshoots.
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
        lastDeadline = deadlineMs;
        ++sleeps;
        return manual.waitUntil(lock, cv, deadlineMs, pred);
    }

    // Moves time on to the end of the sleep begun since the last step, if any; true when it did.
    bool stepIfSleeping()
    {
        const int begun = sleeps.load();
        if (begun == stepped || manual.waiters() == 0)
            return false;
        stepped = begun;
        manual.advance(std::max<qint64>(0, lastDeadline.load() - manual.elapsedMs()));
        return true;
    }

    ManualClock manual;
    std::atomic<int> sleeps{0};
    std::atomic<qint64> lastDeadline{0};

private:
    int stepped = 0;
};

template <typename T>
std::future<T> startWork(std::function<T()> work)
{
    return std::async(std::launch::async, std::move(work));
}

// Ends every sleep a worker begins on the clock, until work is done. onStep runs after every step
// with the clock's elapsed seconds, so a test can change the script at a given time. Real time
// only bounds a broken test.
template <typename T>
bool drive(SteppingClock& clock, std::future<T>& work, const std::function<void(double)>& onStep = {},
           std::chrono::seconds safety = std::chrono::seconds(120))
{
    const auto deadline = std::chrono::steady_clock::now() + safety;
    while (work.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (clock.stepIfSleeping()) {
            if (onStep)
                onStep(double(clock.elapsedMs()) / 1000.0);
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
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
