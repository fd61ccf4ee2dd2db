#pragma once

#include <QString>

#include <vector>

namespace kelvara::test {

// Processes held to a few milliseconds of CPU in every period, as on a machine far too busy to run
// them when they want: a CPU cgroup of the test's own (the cgroup v1 cpu hierarchy, or cgroup v2),
// its real-time threads held to the same share. Made when constructed, the processes moved back and
// the group removed when destroyed. Needs root and a writable cgroup file system; error() says why
// not where either is missing.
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
    // Periods in which the group ran out of its share (cpu.stat's nr_throttled): that the
    // starvation bit at all.
    qint64 throttledPeriods() const;

private:
    bool write(const QString& file, const QString& value);

    std::vector<qint64> pids_;
    int allowedMs_, periodMs_;
    bool version2_ = false;
    bool realTimeGroups_ = false;
    QString parent_, group_;
    QString error_;
};

} // namespace kelvara::test
