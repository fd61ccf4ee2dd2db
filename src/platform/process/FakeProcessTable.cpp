/*
 * In-memory process table for tests: start, exec and exit change a pid-keyed map under a mutex,
 * then emit a signal only while watching and only for processes the interest filter accepts. Each
 * lock is released before any signal, so a receiver can call record() or parentOf() without
 * deadlocking on the non-recursive mutex. The read methods answer from the same map whether
 * watching or not.
 */
#include "platform/process/FakeProcessTable.h"

#include <utility>

namespace kelvara {

void FakeProcessTable::setInterest(std::function<bool(const ProcessRecord&)> interest) { interest_ = std::move(interest); }

void FakeProcessTable::startWatching() { watching_ = true; }

void FakeProcessTable::stopWatching() { watching_ = false; }

// With no filter set, every process counts as interesting.
bool FakeProcessTable::interesting(const ProcessRecord& p) const { return !interest_ || interest_(p); }

std::vector<ProcessRecord> FakeProcessTable::trackedProcesses() const
{
    std::lock_guard lock(mutex_);
    std::vector<ProcessRecord> list;
    for (const auto& [pid, p] : processes_) {
        if (interesting(p))
            list.push_back(p);
    }
    return list;
}

std::optional<qint64> FakeProcessTable::parentOf(qint64 pid) const
{
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end())
        return std::nullopt;
    return it->second.ppid;
}

std::optional<ProcessRecord> FakeProcessTable::record(qint64 pid) const
{
    std::lock_guard lock(mutex_);
    const auto it = processes_.find(pid);
    if (it == processes_.end())
        return std::nullopt;
    return it->second;
}

void FakeProcessTable::start(const ProcessRecord& process)
{
    {
        std::lock_guard lock(mutex_);
        processes_[process.pid] = process;
    }
    if (watching_ && interesting(process))
        emit processStarted(process);
}

void FakeProcessTable::exec(const ProcessRecord& process)
{
    ProcessRecord before;
    ProcessRecord after = process;
    {
        std::lock_guard lock(mutex_);
        const auto it = processes_.find(process.pid);
        // An exec of a pid never started is ignored, with no signal.
        if (it == processes_.end())
            return;
        // A zero startTicks means unset, so the stored start is kept: an exec record with
        // startTicks 0 over a stored 900 keeps 900.
        if (!after.startTicks) // an exec keeps the process's start
            after.startTicks = it->second.startTicks;
        before = std::exchange(it->second, after);
    }
    // An exec that leaves the record equal emits nothing.
    if (!watching_ || before == after)
        return;
    // Crossing the filter counts as an end or a start: a process that stops matching is reported
    // exited, one that starts matching is reported started.
    const bool was = interesting(before), is = interesting(after);
    if (was && is)
        emit processChanged(before, after);
    else if (was)
        emit processExited(before);
    else if (is)
        emit processStarted(after);
}

void FakeProcessTable::exit(qint64 pid)
{
    std::optional<ProcessRecord> gone;
    {
        std::lock_guard lock(mutex_);
        const auto it = processes_.find(pid);
        if (it == processes_.end())
            return;
        gone = it->second;
        processes_.erase(it);
    }
    if (watching_ && interesting(*gone))
        emit processExited(*gone);
}

} // namespace kelvara
