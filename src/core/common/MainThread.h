#pragma once

#include <functional>

namespace kelvara {

// Queues fn to the Qt main thread; always queued, even when called from the main thread, so the
// caller's state is never re-entered. Does nothing when no QCoreApplication exists.
void onMain(std::function<void()> fn);

// Runs fn on the main thread and waits for it. Never call from the main thread itself (it runs fn
// directly there) nor from an audio callback thread.
void onMainBlocking(const std::function<void()>& fn);

bool isMainThread();

} // namespace kelvara
