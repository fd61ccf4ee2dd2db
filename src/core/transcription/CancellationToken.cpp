/*
 * Implements the shared cancellation flag: a mutex guards the flag, and a condition variable wakes
 * sleepers when cancel sets it.
 */
#include "core/transcription/CancellationToken.h"

#include "core/common/Clock.h"

namespace kelvara {

QString CancellationError::description() const { return QStringLiteral("The operation was cancelled."); }

void CancellationToken::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    // Notified after the lock is released, so woken sleepers do not block on the mutex again.
    cv_.notify_all();
}

bool CancellationToken::isCancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

bool CancellationToken::sleepFor(Clock& clock, qint64 ms) const
{
    std::unique_lock lock(mutex_);
    const qint64 deadline = clock.elapsedMs() + ms;
    return !clock.waitUntil(lock, cv_, deadline, [this] { return cancelled_; });
}

} // namespace kelvara
