#pragma once

#include "core/common/AppError.h"

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelvara {

class Clock;

// What a cancelled operation throws.
class CancellationError : public AppError {
public:
    QString description() const override;
};

// The cancellation flag of one piece of background work: the owner cancels, the worker checks or
// sleeps on it. Shared between threads; cancel() wakes a sleeping worker at once.
class CancellationToken {
public:
    static std::shared_ptr<CancellationToken> make() { return std::make_shared<CancellationToken>(); }

    void cancel();
    bool isCancelled() const;
    // Throws CancellationError when cancelled.
    void throwIfCancelled() const;
    // Sleeps ms of clock time; false (at once) when cancelled before or during the sleep.
    bool sleepFor(Clock& clock, qint64 ms) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool cancelled_ = false;
};

} // namespace kelvara
