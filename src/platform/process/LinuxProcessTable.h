#pragma once

#include "platform/process/ProcessTable.h"

#include <array>
#include <map>
#include <memory>
#include <optional>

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
    // Reads a process that runs program: tracks it when it is of interest, updates its record when
    // it already was, untracks it when it no longer is.
    void judge(qint64 pid, const QByteArray& program, bool announce);
    void track(const ProcessRecord& record, bool announce);
    void untrack(qint64 pid, bool announce);
    std::vector<qint64> listPids() const;
    using ProgramBuffer = std::array<char, 4096>;
    // The path /proc/<pid>/exe names (without the " (deleted)" of a replaced file), in buffer;
    // empty when unreadable. One readlink, no allocation: it runs for every process at every scan.
    QByteArrayView programOf(qint64 pid, ProgramBuffer& buffer) const;
    std::optional<ProcessRecord> record(qint64 pid, const QByteArray& program) const;
    QString pidPath(qint64 pid, const char* file) const;

    Clock& clock_;
    QString procRoot_;
    QByteArray procRootPath_;
    std::function<bool(const ProcessRecord&)> interest_;
    std::optional<quint64> timer_;
    // Every running pid with the program it ran when last read: a changed program is an exec.
    std::map<qint64, QByteArray> programs_;
    std::map<qint64, Tracked> tracked_;
};

} // namespace kelvara
