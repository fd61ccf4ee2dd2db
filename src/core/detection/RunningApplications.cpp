/*
 * Turns the process table's per-process records into per-application entries and launch and quit
 * signals. keyOf maps a record to a catalog key, or to empty for another user's process or an
 * unknown program. The same test is the table's interest filter, so only keyed records are
 * tracked. retain and release count users and start or stop the table's watch at the first and the
 * last. Starts, exits and execs from the table become launched or terminated only at an
 * application's first or last process.
 */
#include "core/detection/RunningApplications.h"

#include <algorithm>
#include <map>

#include <unistd.h>

namespace kelvara {

RunningApplications& RunningApplications::shared()
{
    static auto* apps = new RunningApplications(ProcessTable::system(), ApplicationCatalog::standard());
    return *apps;
}

// The real user id, not the effective one.
uint RunningApplications::currentUser() { return uint(::getuid()); }

RunningApplications::RunningApplications(ProcessTable& processes, ApplicationCatalog catalog, uint user, QObject* parent)
    : QObject(parent), processes_(processes), catalog_(std::move(catalog)), user_(user)
{
    // Set in the constructor, before retain can start the watch, so the table tracks only
    // processes that have a key.
    processes_.setInterest([this](const ProcessRecord& r) { return !keyOf(r).isEmpty(); });
    connect(&processes_, &ProcessTable::processStarted, this, &RunningApplications::onStarted);
    connect(&processes_, &ProcessTable::processExited, this, &RunningApplications::onExited);
    connect(&processes_, &ProcessTable::processChanged, this, &RunningApplications::onChanged);
}

void RunningApplications::retain()
{
    // Post-increment: only the step from 0 to 1 starts the watch, and a later retain only counts.
    if (users_++ == 0)
        processes_.startWatching();
}

void RunningApplications::release()
{
    // A release without a matching retain is ignored, so the count never goes below zero.
    if (users_ > 0 && --users_ == 0)
        processes_.stopWatching();
}

QString RunningApplications::keyOf(const ProcessRecord& record) const
{
    // Another user's copy of an application is not this user's call, nor their browser.
    if (record.uid != user_)
        return {};
    return catalog_.keyFor(record.executable, record.flatpakId);
}

std::vector<RunningApplication> RunningApplications::applications() const
{
    // One snapshot serves both passes, so keys and parents agree. Keys are worked out first so
    // that each parent's key can be looked up by its pid.
    const auto tracked = processes_.trackedProcesses();
    std::map<qint64, QString> keys;
    for (const auto& p : tracked)
        keys.emplace(p.pid, keyOf(p));
    std::vector<RunningApplication> apps;
    std::map<QString, size_t> index;
    for (const auto& p : tracked) { // ascending pid
        const QString& key = keys[p.pid];
        if (key.isEmpty())
            continue;
        // index maps each key to its position in apps, so all processes of one application gather
        // in one entry, in ascending pid.
        auto [at, added] = index.emplace(key, apps.size());
        if (added)
            apps.push_back({key, 0});
        RunningApplication& app = apps[at->second];
        app.pids.push_back(p.pid);
        const auto parent = keys.find(p.ppid);
        // The top-most process is the first whose parent has a different key or is not tracked.
        // Example: key A at pid 100 under a shell, with helpers 120 and 130 under 100, gives pid
        // 100 and pids {100, 120, 130}.
        if (app.pid == 0 && (parent == keys.end() || parent->second != key))
            app.pid = p.pid;
    }
    // Records read at different times can make a loop of parents (a reused pid): the lowest pid
    // stands in then.
    for (auto& app : apps) {
        if (app.pid == 0)
            app.pid = app.pids.front();
    }
    // stable_sort keeps equal pids in first-seen order. The entries end up ordered by their chosen
    // pid, and checkAlreadyRunningApps relies on that order.
    std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return apps;
}

std::optional<RunningApplication> RunningApplications::find(const QString& bundleID) const
{
    // Rebuilds the whole list on every call, and isRunning goes through here as well.
    for (const auto& app : applications()) {
        if (app.bundleID == bundleID)
            return app;
    }
    return std::nullopt;
}

QString RunningApplications::keyOfProcess(qint64 pid) const
{
    // Climbs at most 30 ancestors and stops at pid 1. A missing record, or a process that is its
    // own parent, ends the climb with no key.
    for (int depth = 0; depth < 30 && pid > 1; ++depth) {
        const auto record = processes_.record(pid);
        if (!record)
            return {};
        if (const QString key = keyOf(*record); !key.isEmpty())
            return key;
        if (record->ppid == pid)
            return {};
        pid = record->ppid;
    }
    return {};
}

QString RunningApplications::keyOfWindow(const FrontApplication& window) const
{
    if (window.pid > 0) {
        if (const QString key = keyOfProcess(window.pid); !key.isEmpty())
            return key;
    }
    // The window-class answer is accepted only while that application runs, so a class naming a
    // closed application yields empty.
    const QString key = catalog_.keyForWindowClass(window.wmClass);
    return !key.isEmpty() && isRunning(key) ? key : QString();
}

void RunningApplications::onStarted(const ProcessRecord& record)
{
    const QString key = keyOf(record);
    if (key.isEmpty())
        return;
    // Only the application's first process is its launch.
    for (const auto& p : processes_.trackedProcesses()) {
        if (p.pid != record.pid && keyOf(p) == key)
            return;
    }
    emit launched({key, record.pid, {record.pid}});
}

void RunningApplications::onExited(const ProcessRecord& record)
{
    const QString key = keyOf(record);
    if (key.isEmpty())
        return;
    // If any tracked process still carries the key, the application runs on and no quit is
    // signalled.
    for (const auto& p : processes_.trackedProcesses()) {
        if (keyOf(p) == key)
            return;
    }
    emit terminated({key, record.pid, {record.pid}});
}

void RunningApplications::onChanged(const ProcessRecord& before, const ProcessRecord& after)
{
    // A launcher that execs its application's main program (ZoomLauncher into zoom) is the same
    // application going on: a quit there would start a call's end countdown.
    if (keyOf(before) == keyOf(after))
        return;
    // A change of key is an exit of the old application followed by a start of the new one, each
    // through the same first-or-last checks.
    onExited(before);
    onStarted(after);
}

} // namespace kelvara
