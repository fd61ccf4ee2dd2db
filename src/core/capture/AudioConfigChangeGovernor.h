#pragma once

#include <QString>
#include <QtGlobal>

#include <deque>
#include <optional>

namespace kelvara {

// Keeps a storm of audio configuration changes from becoming a storm of engine rebuilds and log
// lines: one health check pending at a time, at most maxRebuildsPerWindow rebuilds within
// capWindow, one change message per logInterval. Times are the caller's clock in milliseconds.
// Not thread-safe: only the main thread uses it.
class AudioConfigChangeGovernor {
public:
    enum class Decision {
        scheduleCheck, // schedule a health check
        alreadyPending, // a check is on its way; do nothing
        capReached,    // too many rebuilds lately; leave the engine as it is
    };

    AudioConfigChangeGovernor(double debounceInterval, double capWindow, int maxRebuildsPerWindow, double logInterval);

    Decision noteConfigChange(qint64 nowMs);
    // None: do not log. A text: log, appending it (empty, or " (+n more since last logged)").
    std::optional<QString> logAllowance(qint64 nowMs);
    void noteRebuild(qint64 nowMs);
    void checkCompleted();

    double debounceInterval() const { return debounceInterval_; }
    bool checkPending() const { return checkPending_; }
    int rebuildCount() const { return int(rebuildTimes_.size()); }

private:
    const double debounceInterval_;
    const double capWindow_;
    const int maxRebuildsPerWindow_;
    const double logInterval_;
    bool checkPending_ = false;
    std::deque<qint64> rebuildTimes_;
    std::optional<qint64> lastLogTime_;
    int suppressedLogCount_ = 0;
};

QString toString(AudioConfigChangeGovernor::Decision decision);

} // namespace kelvara
