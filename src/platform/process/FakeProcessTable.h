#pragma once

#include "platform/process/ProcessTable.h"

#include <map>
#include <mutex>

namespace kelvara {

// Processes that tests create, change and end by hand; starting, changing or ending a process of
// interest while watching emits the signal at once, as the Linux table tells it.
class FakeProcessTable : public ProcessTable {
    Q_OBJECT
public:
    using ProcessTable::ProcessTable;

    void setInterest(std::function<bool(const ProcessRecord&)> interest) override;
    void startWatching() override;
    void stopWatching() override;
    std::vector<ProcessRecord> trackedProcesses() const override;
    std::optional<qint64> parentOf(qint64 pid) const override;
    std::optional<ProcessRecord> record(qint64 pid) const override;

    // Adds a running process.
    void start(const ProcessRecord& process);
    // The running process process.pid runs another program from now on (an exec).
    void exec(const ProcessRecord& process);
    void exit(qint64 pid);
    bool isWatching() const { return watching_; }

private:
    bool interesting(const ProcessRecord& p) const;

    mutable std::mutex mutex_;
    std::map<qint64, ProcessRecord> processes_;
    std::function<bool(const ProcessRecord&)> interest_;
    bool watching_ = false;
};

} // namespace kelvara
