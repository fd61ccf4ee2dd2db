#pragma once

#include "core/common/MainThread.h"

#include <QObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

class QThreadPool;

namespace kelvara {

// Runs fn on the task pool (the original's detached tasks). Tasks may block: the pool grows to
// far more threads than cores.
void runTask(std::function<void()> fn);
// The pool behind runTask (tests wait on it with waitForDone()).
QThreadPool& taskPool();

void logTaskFailure(const std::exception& error);

// Runs blocking work on the pool and hands its result to done on the main thread, unless receiver
// is gone by then. Work that throws is logged and answers nothing.
template <class Work, class Done>
void runTaskThen(QObject* receiver, Work work, Done done)
{
    using Result = std::invoke_result_t<Work&>;
    QPointer<QObject> guard(receiver);
    runTask([guard, work = std::move(work), done = std::move(done)]() mutable {
        std::optional<Result> result;
        try {
            result.emplace(work());
        } catch (const std::exception& error) {
            logTaskFailure(error);
            return;
        }
        onMain([guard, done, value = std::move(*result)] {
            if (guard)
                done(value);
        });
    });
}

// A serial queue for work that callers hand off and never wait on: one worker thread, FIFO order.
// The label names the thread so logs and debuggers read "com.kelvara.…".
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue(); // finishes the queued work, then joins

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> fn);
    const std::string& label() const { return label_; }
    // True when called from this queue's worker.
    bool isCurrent() const;
    // Blocks until everything queued before this call has run (tests and shutdown only).
    void drain();

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool busy_ = false;
    std::condition_variable idle_;
    std::thread worker_;
};

} // namespace kelvara
