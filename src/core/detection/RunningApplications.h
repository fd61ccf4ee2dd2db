#pragma once

#include "core/detection/MeetingApps.h"
#include "platform/desktop/FrontApplicationMonitor.h"
#include "platform/process/ProcessTable.h"

#include <QObject>

#include <optional>
#include <vector>

namespace kelvara {

struct RunningApplication {
    QString bundleID;
    qint64 pid = 0; // the first top-most process of the application
    // Every process of the application, ascending: several copies of it, or its helper processes.
    std::vector<qint64> pids = {};

    bool operator==(const RunningApplication&) const = default;
};

// The meeting applications and browsers that the user runs, from the process table: one entry per
// key, with its first top-most process (the one whose parent is not of the same application) and
// all its processes, in ascending pid. Processes of other users on the machine are no one's
// application here. Launches and quits are those of whole applications; an exec from one program
// of an application into another of the same is neither. Main thread.
class RunningApplications : public QObject {
    Q_OBJECT
public:
    // The system's process table with the standard catalog. Main thread.
    static RunningApplications& shared();
    // user: whose processes count (this process's real user unless given).
    RunningApplications(ProcessTable& processes, ApplicationCatalog catalog, uint user = currentUser(),
                        QObject* parent = nullptr);
    static uint currentUser();

    // Starts and stops the process table's watch; reference-counted, so the detector and the
    // watcher share it.
    void retain();
    void release();

    std::vector<RunningApplication> applications() const;
    std::optional<RunningApplication> find(const QString& bundleID) const;
    bool isRunning(const QString& bundleID) const { return find(bundleID).has_value(); }
    // The key of the application a process of the user belongs to: its own or its nearest ancestor's.
    QString keyOfProcess(qint64 pid) const;
    // The key of the application whose window is in front. A sandboxed (Flatpak) window names its
    // pid in the sandbox's own PID namespace, which here is some other process or none: where the
    // pid leads to no known application, the window's class decides, for an application that runs.
    QString keyOfWindow(const FrontApplication& window) const;

    const ApplicationCatalog& catalog() const { return catalog_; }
    ProcessTable& processes() const { return processes_; }

signals:
    void launched(const kelvara::RunningApplication& app);
    void terminated(const kelvara::RunningApplication& app);

private:
    QString keyOf(const ProcessRecord& record) const;
    void onStarted(const ProcessRecord& record);
    void onExited(const ProcessRecord& record);
    void onChanged(const ProcessRecord& before, const ProcessRecord& after);

    ProcessTable& processes_;
    ApplicationCatalog catalog_;
    uint user_;
    int users_ = 0;
};

} // namespace kelvara
