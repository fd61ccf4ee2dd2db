#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QThreadPool;

namespace kelvara {

// Runs fn on the task pool (the original's detached tasks). Tasks may block: the pool grows to
// far more threads than cores.
void runTask(std::function<void()> fn);
// The pool behind runTask (tests wait on it with waitForDone()).
QThreadPool& taskPool();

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
