#pragma once

#include <QString>

#include <map>
#include <vector>

namespace kelvara::test {

// Processes held to a few milliseconds of CPU in every period, as on a machine far too busy to run
// them when they want: a CPU cgroup of the test's own (the cgroup v1 cpu hierarchy, or cgroup v2).
// Their real-time threads (a sound server's audio runs on them) are first put back among the
// ordinary ones: cgroup v2 does not hold real-time threads at all, and v1 gives them a share per
// CPU of their own beside the group's, enough for a sound server to run on unheld. So the one
// share holds every thread. Made when constructed, the processes moved back and the group removed
// when destroyed. Needs root and a writable cgroup file system; error() says why not where either
// is missing.
class CpuStarvation {
public:
    CpuStarvation(const std::vector<qint64>& pids, int allowedMs, int periodMs);
    ~CpuStarvation();
    CpuStarvation(const CpuStarvation&) = delete;
    CpuStarvation& operator=(const CpuStarvation&) = delete;

    bool made() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    // Holds them to their share (true) or lets them run as they like (false); false with error()
    // set when the group refused.
    bool hold(bool held);
    // Periods in which the group ran out of its share (cpu.stat's nr_throttled), however near the
    // period's end.
    qint64 throttledPeriods() const;
    // Holds in which one of the processes' threads waited for the CPU longer than half a period
    // (its run_delay in /proc/<pid>/task/<tid>/schedstat): that the starvation bit, whichever
    // scheduling class the thread runs in. Counted as each hold ends.
    int heldBackHolds() const { return heldBackHolds_; }
    // Holds ended so far.
    int holds() const { return holds_; }
    // The longest any one thread waited for the CPU within one hold, µs.
    qint64 longestHeldWaitMicros() const { return longestHeldWaitMicros_; }

private:
    bool write(const QString& file, const QString& value);
    // Puts every real-time thread of the processes in the ordinary scheduling class; false with
    // error() set when refused.
    bool ordinaryThreads();
    // Each thread's total wait for the CPU so far (ns), by thread id.
    std::map<qint64, qint64> threadWaits() const;
    void holdBegins();
    void holdEnds();

    std::vector<qint64> pids_;
    int allowedMs_, periodMs_;
    bool version2_ = false;
    bool realTimeGroups_ = false;
    QString parent_, group_;
    QString error_;
    bool holding_ = false;
    std::map<qint64, qint64> waitsAtHold_;
    int heldBackHolds_ = 0;
    int holds_ = 0;
    qint64 longestHeldWaitMicros_ = 0;
};

} // namespace kelvara::test
