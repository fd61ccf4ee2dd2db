#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

// A process as the kernel knows it. The identity comes from the kernel (the executable the
// process runs, its Flatpak sandbox), never from anything the process says about itself.
struct ProcessRecord {
    qint64 pid = 0;
    qint64 ppid = 0;
    QString executable; // file name of /proc/<pid>/exe; empty when unreadable (tracked: the last one read)
    QString flatpakId;  // the Flatpak application id, or empty
    uint uid = 0;       // the owner: the real user id from /proc/<pid>/status
    quint64 startTicks = 0; // when it started, in clock ticks since boot (/proc/<pid>/stat); 0 unknown

    bool operator==(const ProcessRecord&) const = default;
};

// The processes of this machine that a caller is interested in, and their starts and exits.
//
// Linux implementation: /proc. Parents from /proc/<pid>/stat, owners from /proc/<pid>/status,
// identities from /proc/<pid>/exe and the Flatpak scope in /proc/<pid>/cgroup; a scan every 2 s finds
// new processes and processes that ran another program since (an exec), pidfd_open tells when a
// tracked one exits. A process whose exe link turns unreadable while it runs (one that made itself
// non-dumpable) keeps the program it was last seen with; a process is over only when its pidfd or
// the listing says so.
class ProcessTable : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ProcessTable() override = default;

    // This machine's table (/proc, system clock). Created on first use; main thread.
    static ProcessTable& system();

    // Which processes are tracked (kept, reported started and exited). Set before startWatching().
    virtual void setInterest(std::function<bool(const ProcessRecord&)> interest) = 0;
    // Begins tracking: the processes of interest already running are known at once (no signal
    // for them). Main thread; idempotent.
    virtual void startWatching() = 0;
    virtual void stopWatching() = 0;
    // The tracked processes, ascending pid; while not watching, the processes of interest read
    // fresh. Main thread.
    virtual std::vector<ProcessRecord> trackedProcesses() const = 0;

    // The parent of any process, read fresh; nothing when it is gone or unreadable. Any thread.
    virtual std::optional<qint64> parentOf(qint64 pid) const = 0;
    // Any process, read fresh. Any thread.
    virtual std::optional<ProcessRecord> record(qint64 pid) const = 0;

signals:
    // Main thread. A tracked process that runs another program (an exec) and is still of interest
    // is changed (the same process, its record replaced); one no longer of interest exits as what
    // it was. A process that comes to be of interest by an exec starts.
    void processStarted(const kelvara::ProcessRecord& process);
    void processExited(const kelvara::ProcessRecord& process);
    void processChanged(const kelvara::ProcessRecord& before, const kelvara::ProcessRecord& after);
};

// Parses the text of /proc/<pid>/stat: the parent pid is the second field after the last ')'
// (the command name in parentheses may itself hold spaces and ')'). Nothing when malformed.
std::optional<qint64> parentPidFromStat(const QByteArray& stat);
// The start time (clock ticks since boot, the 22nd field) from the text of /proc/<pid>/stat.
std::optional<quint64> startTicksFromStat(const QByteArray& stat);
// The real user id from the text of /proc/<pid>/status (the first number of its "Uid:" line).
std::optional<uint> realUidFromStatus(const QByteArray& status);
// The Flatpak application id from the text of /proc/<pid>/cgroup ("app-flatpak-<id>-<n>.scope").
QString flatpakIdFromCgroup(const QByteArray& cgroup);

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::ProcessRecord)
