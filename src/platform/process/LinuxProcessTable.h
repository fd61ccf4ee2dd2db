#pragma once

#include "platform/process/ProcessTable.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

class QSocketNotifier;

namespace kelvara {

class Clock;

class LinuxProcessTable : public ProcessTable {
    Q_OBJECT
public:
    static constexpr qint64 scanIntervalMs = 2000;

    // procRoot: where the process file system is mounted. Create on the main thread.
    explicit LinuxProcessTable(Clock& clock, QString procRoot = QStringLiteral("/proc"), QObject* parent = nullptr);
    ~LinuxProcessTable() override;

    void setInterest(std::function<bool(const ProcessRecord&)> interest) override;
    void startWatching() override;
    void stopWatching() override;
    std::vector<ProcessRecord> trackedProcesses() const override;
    std::optional<qint64> parentOf(qint64 pid) const override;
    std::optional<ProcessRecord> record(qint64 pid) const override;

    // One scan now (the timer's work; tests and benchmarks call it directly).
    void scan();

private:
    struct Tracked {
        ProcessRecord record;
        int pidfd = -1;
        QSocketNotifier* notifier = nullptr;
    };
    // Reads a process and tracks it when it is of interest.
    void judge(qint64 pid, bool announce);
    void track(const ProcessRecord& record, bool announce);
    void untrack(qint64 pid, bool announce);
    std::set<qint64> listPids() const;
    // The path /proc/<pid>/exe names; empty when unreadable.
    QString programOf(qint64 pid) const;
    std::optional<ProcessRecord> record(qint64 pid, QString& program) const;

    Clock& clock_;
    QString procRoot_;
    std::function<bool(const ProcessRecord&)> interest_;
    std::optional<quint64> timer_;
    std::set<qint64> seen_;
    std::map<qint64, Tracked> tracked_;
    // Pids seen running their parent's program (perhaps before their exec), with that program.
    std::map<qint64, QString> unexeced_;
};

} // namespace kelvara
