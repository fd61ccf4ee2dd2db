#pragma once

#include <condition_variable>
#include <mutex>

namespace kelvara::test {

// A block that one thread runs and holds (a database block, say) until another releases it.
class HeldBlock {
public:
    // Inside the block: tells waitUntilEntered and waits for release.
    void enterAndWait()
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

} // namespace kelvara::test
