#include "platform/process/LinuxProcessTable.h"

#include "core/common/Clock.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <dirent.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvara {

namespace {

QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

int openPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

} // namespace

namespace {

// Field n (1-based, as proc(5) counts them) of a stat line, counted after the name: the name in
// parentheses may itself hold spaces and ')'.
std::optional<QByteArray> statField(const QByteArray& stat, int n)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < n - 2)
        return std::nullopt;
    return fields[n - 3];
}

} // namespace

std::optional<qint64> parentPidFromStat(const QByteArray& stat)
{
    const auto field = statField(stat, 4);
    bool ok = false;
    const qint64 ppid = field ? field->toLongLong(&ok) : -1;
    if (!ok || ppid < 0)
        return std::nullopt;
    return ppid;
}

std::optional<quint64> startTicksFromStat(const QByteArray& stat)
{
    const auto field = statField(stat, 22);
    bool ok = false;
    const quint64 ticks = field ? field->toULongLong(&ok) : 0;
    if (!ok)
        return std::nullopt;
    return ticks;
}

std::optional<uint> realUidFromStatus(const QByteArray& status)
{
    static const QByteArray label("Uid:");
    for (const QByteArray& line : status.split('\n')) {
        if (!line.startsWith(label))
            continue;
        // "Uid:\t<real>\t<effective>\t<saved>\t<file system>"
        const QList<QByteArray> fields = line.mid(label.size()).simplified().split(' ');
        bool ok = false;
        const uint uid = fields.front().toUInt(&ok);
        return ok ? std::optional<uint>(uid) : std::nullopt;
    }
    return std::nullopt;
}

QString flatpakIdFromCgroup(const QByteArray& cgroup)
{
    static const QByteArray marker("app-flatpak-");
    for (const QByteArray& line : cgroup.split('\n')) {
        const qsizetype at = line.lastIndexOf(marker);
        if (at < 0)
            continue;
        QByteArray unit = line.mid(at + marker.size());
        const qsizetype slash = unit.indexOf('/');
        if (slash >= 0)
            unit.truncate(slash);
        if (!unit.endsWith(".scope"))
            continue;
        unit.chop(6);
        // "<id>-<instance number>"
        const qsizetype dash = unit.lastIndexOf('-');
        if (dash <= 0)
            continue;
        return QString::fromUtf8(unit.left(dash));
    }
    return {};
}

ProcessTable& ProcessTable::system()
{
    static auto* table = new LinuxProcessTable(Clock::system());
    return *table;
}

LinuxProcessTable::LinuxProcessTable(Clock& clock, QString procRoot, QObject* parent)
    : ProcessTable(parent), clock_(clock), procRoot_(std::move(procRoot)), procRootPath_(QFile::encodeName(procRoot_))
{
    qRegisterMetaType<ProcessRecord>();
}

LinuxProcessTable::~LinuxProcessTable() { stopWatching(); }

void LinuxProcessTable::setInterest(std::function<bool(const ProcessRecord&)> interest) { interest_ = std::move(interest); }

QString LinuxProcessTable::pidPath(qint64 pid, const char* file) const
{
    return procRoot_ + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(file);
}

std::optional<qint64> LinuxProcessTable::parentOf(qint64 pid) const
{
    if (pid < 1)
        return std::nullopt;
    return parentPidFromStat(readSmallFile(pidPath(pid, "stat")));
}

QByteArrayView LinuxProcessTable::programOf(qint64 pid, ProgramBuffer& buffer) const
{
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/%lld/exe", procRootPath_.constData(), static_cast<long long>(pid)) >= int(sizeof path))
        return {};
    const ssize_t length = ::readlink(path, buffer.data(), buffer.size());
    if (length <= 0)
        return {};
    QByteArrayView program(buffer.data(), length);
    // A program whose file was replaced (an update) still runs the same program.
    if (program.endsWith(QByteArrayView(" (deleted)")))
        program.chop(10);
    return program;
}

std::optional<ProcessRecord> LinuxProcessTable::record(qint64 pid) const
{
    ProgramBuffer buffer;
    return record(pid, programOf(pid, buffer).toByteArray());
}

std::optional<ProcessRecord> LinuxProcessTable::record(qint64 pid, const QByteArray& program) const
{
    if (pid < 1)
        return std::nullopt;
    const QByteArray stat = readSmallFile(pidPath(pid, "stat"));
    const auto ppid = parentPidFromStat(stat);
    if (!ppid)
        return std::nullopt;
    const auto uid = realUidFromStatus(readSmallFile(pidPath(pid, "status")));
    if (!uid)
        return std::nullopt;
    ProcessRecord r;
    r.pid = pid;
    r.ppid = *ppid;
    r.uid = *uid;
    r.startTicks = startTicksFromStat(stat).value_or(0);
    r.executable = QFile::decodeName(program.mid(program.lastIndexOf('/') + 1));
    r.flatpakId = flatpakIdFromCgroup(readSmallFile(pidPath(pid, "cgroup")));
    return r;
}

std::vector<qint64> LinuxProcessTable::listPids() const
{
    std::vector<qint64> pids;
    DIR* dir = ::opendir(procRootPath_.constData());
    if (!dir)
        return pids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long long pid = std::strtoll(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && pid > 0)
            pids.push_back(pid);
    }
    ::closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

void LinuxProcessTable::startWatching()
{
    if (timer_)
        return;
    programs_.clear();
    ProgramBuffer buffer;
    for (qint64 pid : listPids()) {
        const auto it = programs_.emplace_hint(programs_.end(), pid, programOf(pid, buffer).toByteArray());
        judge(pid, it->second, false);
    }
    timer_ = clock_.every(scanIntervalMs, [this] { scan(); });
}

void LinuxProcessTable::stopWatching()
{
    if (timer_) {
        clock_.cancel(*timer_);
        timer_.reset();
    }
    while (!tracked_.empty())
        untrack(tracked_.begin()->first, false);
    programs_.clear();
}

std::vector<ProcessRecord> LinuxProcessTable::trackedProcesses() const
{
    std::vector<ProcessRecord> list;
    if (!timer_) {
        // Not watching: a fresh look (a settings page asking which browsers run).
        for (qint64 pid : listPids()) {
            if (auto r = record(pid); r && (!interest_ || interest_(*r)))
                list.push_back(*r);
        }
        return list;
    }
    for (const auto& [pid, t] : tracked_)
        list.push_back(t.record);
    return list;
}

void LinuxProcessTable::scan()
{
    // One readlink per process: a new pid, or a pid that runs another program than at the last
    // scan (an exec, whatever its parent: a wrapper script, a launcher, a child between fork and
    // exec), is read in full. Pids that ended drop out of the map, which is kept in step in place.
    std::vector<std::pair<qint64, QByteArray>> toJudge;
    ProgramBuffer buffer;
    auto known = programs_.begin();
    for (qint64 pid : listPids()) {
        while (known != programs_.end() && known->first < pid)
            known = programs_.erase(known);
        const QByteArrayView program = programOf(pid, buffer);
        if (known != programs_.end() && known->first == pid) {
            // A link that no longer reads is no exec into nothing: a process that made itself
            // non-dumpable (sandboxes, anti-debugging) hides it from its own user for good. It
            // keeps the program it ran; its end is told by its pidfd or by the listing.
            if (known->second != program && !program.isEmpty()) {
                known->second = program.toByteArray();
                toJudge.emplace_back(pid, known->second);
            }
            ++known;
        } else {
            toJudge.emplace_back(pid, programs_.emplace_hint(known, pid, program.toByteArray())->second);
        }
    }
    programs_.erase(known, programs_.end());
    // Exits that no pidfd reported (kernels without pidfd_open).
    std::vector<qint64> gone;
    for (const auto& [pid, t] : tracked_) {
        if (!programs_.count(pid))
            gone.push_back(pid);
    }
    for (qint64 pid : gone)
        untrack(pid, true);
    // Last: what a signal's receiver does cannot touch the walk above.
    for (const auto& [pid, program] : toJudge)
        judge(pid, program, true);
}

void LinuxProcessTable::judge(qint64 pid, const QByteArray& program, bool announce)
{
    const auto r = record(pid, program);
    const bool wanted = r && (!interest_ || interest_(*r));
    const auto it = tracked_.find(pid);
    if (it == tracked_.end()) {
        if (wanted)
            track(*r, announce);
        return;
    }
    if (!wanted) {
        untrack(pid, announce);
        return;
    }
    if (it->second.record == *r)
        return;
    // The same process (its pidfd stays): whether an exec from a launcher into the main program
    // ends anything is for the receiver to say.
    const ProcessRecord before = std::exchange(it->second.record, *r);
    if (announce)
        emit processChanged(before, *r);
}

void LinuxProcessTable::track(const ProcessRecord& record, bool announce)
{
    if (tracked_.count(record.pid))
        return;
    Tracked t;
    t.record = record;
    t.pidfd = openPidfd(record.pid);
    if (t.pidfd >= 0) {
        // A pidfd turns readable when the process exits.
        t.notifier = new QSocketNotifier(t.pidfd, QSocketNotifier::Read, this);
        const qint64 pid = record.pid;
        connect(t.notifier, &QSocketNotifier::activated, this, [this, pid] {
            // The pid may be taken by a new process before the next scan: read it afresh then.
            programs_.erase(pid);
            untrack(pid, true);
        });
    }
    tracked_.emplace(record.pid, t);
    if (announce)
        emit processStarted(record);
}

void LinuxProcessTable::untrack(qint64 pid, bool announce)
{
    const auto it = tracked_.find(pid);
    if (it == tracked_.end())
        return;
    Tracked t = it->second;
    tracked_.erase(it);
    if (t.notifier) {
        t.notifier->setEnabled(false);
        t.notifier->deleteLater();
    }
    if (t.pidfd >= 0)
        ::close(t.pidfd);
    if (announce)
        emit processExited(t.record);
}

} // namespace kelvara
