#pragma once

#include "core/common/Clock.h"
#include "core/common/Logging.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace kelvara::test {

template <typename T>
std::future<T> startWork(std::function<T()> work)
{
    return std::async(std::launch::async, std::move(work));
}

// Moves the manual clock on by stepMs whenever a worker sleeps on it, until work is done. onStep
// runs after every step with the clock's elapsed seconds, so a test can change the script at a
// given time. Real time only bounds a broken test.
template <typename T>
bool drive(ManualClock& clock, std::future<T>& work, qint64 stepMs, const std::function<void(double)>& onStep = {},
           std::chrono::seconds safety = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + safety;
    while (work.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (clock.waiters() > 0) {
            clock.advance(stepMs);
            if (onStep)
                onStep(double(clock.elapsedMs()) / 1000.0);
            // Longer than the manual clock's polling, so the sleeper has woken before the next step.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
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
