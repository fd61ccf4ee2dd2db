#pragma once

#include "core/common/Clock.h"
#include "core/common/TaskPool.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvara {

// Runs job on queue and waits for it, at most timeoutMs of clock's time: the capture switches and
// closes chunk files this way so that no buffer queued before the switch lands in the wrong file.
// The job must capture by value what it uses (it may outlive a wait that timed out). Returns false
// on a time-out. Never call from the queue itself or from an audio thread.
inline bool runOnQueueAndWait(SerialQueue& queue, Clock& clock, std::function<void()> job, qint64 timeoutMs = 30000)
{
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<State>();
    queue.async([state, job = std::move(job)] {
        try {
            job();
        } catch (...) {
            // The job reports its own failures; the waiter only needs to know it ran.
        }
        {
            std::lock_guard lock(state->mutex);
            state->done = true;
        }
        state->cv.notify_all();
    });
    std::unique_lock lock(state->mutex);
    return clock.waitUntil(lock, state->cv, clock.elapsedMs() + timeoutMs, [&] { return state->done; });
}

} // namespace kelvara
