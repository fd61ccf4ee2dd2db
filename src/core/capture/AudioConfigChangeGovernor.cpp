/*
 * Holds the bookkeeping behind the governor's three limits. noteConfigChange admits a health check
 * only when none is pending and fewer than maxRebuildsPerWindow rebuilds lie within capWindow.
 * noteRebuild and checkCompleted feed that decision back. logAllowance meters log lines
 * separately, counting the ones it holds back. A caller that never calls checkCompleted after a
 * scheduled check gets alreadyPending for every later change.
 */
#include "core/capture/AudioConfigChangeGovernor.h"

namespace kelvara {

AudioConfigChangeGovernor::AudioConfigChangeGovernor(double debounceInterval, double capWindow, int maxRebuildsPerWindow,
                                                     double logInterval)
    : debounceInterval_(debounceInterval), capWindow_(capWindow), maxRebuildsPerWindow_(maxRebuildsPerWindow),
      logInterval_(logInterval)
{
}

AudioConfigChangeGovernor::Decision AudioConfigChangeGovernor::noteConfigChange(qint64 nowMs)
{
    if (checkPending_)
        return Decision::alreadyPending;
    // The window in milliseconds, e.g. a capWindow of 60.0 gives 60000; rebuild times older than
    // that are dropped from the front, since they were pushed in time order.
    const qint64 windowMs = qint64(capWindow_ * 1000);
    // A rebuild exactly one window old still counts.
    while (!rebuildTimes_.empty() && nowMs - rebuildTimes_.front() > windowMs)
        rebuildTimes_.pop_front();
    if (int(rebuildTimes_.size()) < maxRebuildsPerWindow_) {
        checkPending_ = true;
        return Decision::scheduleCheck;
    }
    // The pending flag stays clear here, so a later change can still schedule a check once old
    // rebuilds have aged out of the window.
    return Decision::capReached;
}

std::optional<QString> AudioConfigChangeGovernor::logAllowance(qint64 nowMs)
{
    if (lastLogTime_ && nowMs - *lastLogTime_ < qint64(logInterval_ * 1000)) {
        ++suppressedLogCount_;
        return std::nullopt;
    }
    const int held = suppressedLogCount_;
    lastLogTime_ = nowMs;
    suppressedLogCount_ = 0;
    // An empty text still means log, with nothing appended.
    if (held == 0)
        return QString();
    return QStringLiteral(" (+%1 more since last logged)").arg(held);
}

void AudioConfigChangeGovernor::noteRebuild(qint64 nowMs) { rebuildTimes_.push_back(nowMs); }

void AudioConfigChangeGovernor::checkCompleted() { checkPending_ = false; }

QString toString(AudioConfigChangeGovernor::Decision decision)
{
    switch (decision) {
    case AudioConfigChangeGovernor::Decision::scheduleCheck: return QStringLiteral("scheduleCheck");
    case AudioConfigChangeGovernor::Decision::alreadyPending: return QStringLiteral("alreadyPending");
    case AudioConfigChangeGovernor::Decision::capReached: return QStringLiteral("capReached");
    }
    return QStringLiteral("unknown");
}

} // namespace kelvara
