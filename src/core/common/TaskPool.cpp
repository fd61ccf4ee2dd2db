#include "core/common/TaskPool.h"

#include "core/common/AppError.h"

#include <QLoggingCategory>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <pthread.h>

namespace kelvara {

// Tasks block: on a capture start, on the main thread, on a model or a file lookup. A pool sized by
// the core count (Qt's global pool) deadlocks on a two-core machine once its threads all wait on
// work queued behind them, so tasks get a pool of their own with room for every waiting task.
QThreadPool& taskPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool; // never destroyed: tasks may still run while the process exits
        p->setMaxThreadCount(std::max(64, QThread::idealThreadCount()));
        p->setExpiryTimeout(30'000);
        return p;
    }();
    return *pool;
}

void runTask(std::function<void()> fn)
{
    taskPool().start(std::move(fn));
}

Q_LOGGING_CATEGORY(lcTasks, "com.kelvara.Tasks")

void logTaskFailure(const std::exception& error)
{
    qCWarning(lcTasks).noquote() << "A background check failed:" << errorDescription(error);
}

SerialQueue::SerialQueue(std::string label) : label_(std::move(label))
{
    worker_ = std::thread([this] { run(); });
    // Linux thread names are limited to 15 characters; keep the end, which is the distinctive part.
    std::string name = label_.size() > 15 ? label_.substr(label_.size() - 15) : label_;
    pthread_setname_np(worker_.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void SerialQueue::async(std::function<void()> fn)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == worker_.get_id();
}

void SerialQueue::drain()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                idle_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        try {
            job();
        } catch (...) {
            // A job that throws must not take the queue down with it.
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            if (jobs_.empty())
                idle_.notify_all();
        }
    }
}

} // namespace kelvara
