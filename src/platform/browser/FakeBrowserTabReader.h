#pragma once

#include "platform/browser/BrowserTabReader.h"

#include <QHash>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kelvara {

// Front tabs that tests set per browser. Reads can be held until released, to show overlapping
// or late reads.
class FakeBrowserTabReader : public BrowserTabReader {
public:
    std::optional<QString> activeTabURL(const QString& bundleID) override
    {
        std::unique_lock lock(mutex_);
        ++reads_;
        ++inFlight_;
        maxInFlight_ = std::max(maxInFlight_, inFlight_);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !hold_; });
        --inFlight_;
        const auto it = urls_.find(bundleID);
        if (it == urls_.end())
            return std::nullopt;
        return *it;
    }

    void setURL(const QString& bundleID, const std::optional<QString>& url)
    {
        std::lock_guard lock(mutex_);
        if (url)
            urls_.insert(bundleID, *url);
        else
            urls_.remove(bundleID);
    }
    void hold(bool on)
    {
        {
            std::lock_guard lock(mutex_);
            hold_ = on;
        }
        cv_.notify_all();
    }
    // Waits (bounded by a real minute, a safety only) until n reads are in progress.
    bool waitForInFlight(int n)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::minutes(1), [&] { return inFlight_ >= n; });
    }
    int reads() const
    {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int maxInFlight() const
    {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    QHash<QString, QString> urls_;
    bool hold_ = false;
    int reads_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

} // namespace kelvara
