#include "platform/process/LinuxProcessTable.h"

#include "core/common/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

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

std::optional<qint64> parentPidFromStat(const QByteArray& stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // After the name: " <state> <ppid> ...".
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint64 ppid = fields[1].toLongLong(&ok);
    if (!ok || ppid < 0)
        return std::nullopt;
    return ppid;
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
    : ProcessTable(parent), clock_(clock), procRoot_(std::move(procRoot))
{
    qRegisterMetaType<ProcessRecord>();
}

LinuxProcessTable::~LinuxProcessTable() { stopWatching(); }

void LinuxProcessTable::setInterest(std::function<bool(const ProcessRecord&)> interest) { interest_ = std::move(interest); }

std::optional<qint64> LinuxProcessTable::parentOf(qint64 pid) const
{
    if (pid < 1)
        return std::nullopt;
    return parentPidFromStat(readSmallFile(procRoot_ + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat")));
}

QString LinuxProcessTable::programOf(qint64 pid) const
{
    QString exe = QFile::symLinkTarget(procRoot_ + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe"));
    if (exe.endsWith(QStringLiteral(" (deleted)")))
        exe.chop(10);
    return exe;
}

std::optional<ProcessRecord> LinuxProcessTable::record(qint64 pid) const
{
    QString program;
    return record(pid, program);
}

std::optional<ProcessRecord> LinuxProcessTable::record(qint64 pid, QString& program) const
{
    const auto ppid = parentOf(pid);
    if (!ppid)
        return std::nullopt;
    ProcessRecord r;
    r.pid = pid;
    r.ppid = *ppid;
    program = programOf(pid);
    r.executable = program.isEmpty() ? QString() : QFileInfo(program).fileName();
    r.flatpakId = flatpakIdFromCgroup(readSmallFile(procRoot_ + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/cgroup")));
    return r;
}

std::set<qint64> LinuxProcessTable::listPids() const
{
    std::set<qint64> pids;
    const QStringList names = QDir(procRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0)
            pids.insert(pid);
    }
    return pids;
}

void LinuxProcessTable::startWatching()
{
    if (timer_)
        return;
    seen_.clear();
    unexeced_.clear();
    const std::set<qint64> pids = listPids();
    for (qint64 pid : pids)
        judge(pid, false);
    seen_ = pids;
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
    seen_.clear();
    unexeced_.clear();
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
    const std::set<qint64> pids = listPids();
    // A child first seen still running its parent's program is judged again once it runs another.
    for (auto it = unexeced_.begin(); it != unexeced_.end();) {
        const qint64 pid = it->first;
        const bool running = pids.count(pid) != 0;
        if (running && programOf(pid) == it->second) {
            ++it;
            continue;
        }
        it = unexeced_.erase(it);
        if (!running)
            continue; // an exit: handled below
        untrack(pid, true);
        judge(pid, true);
    }
    // Only new pids are read; the rest were judged when they appeared.
    for (qint64 pid : pids) {
        if (!seen_.count(pid))
            judge(pid, true);
    }
    // Exits that no pidfd reported (kernels without pidfd_open).
    std::vector<qint64> gone;
    for (const auto& [pid, t] : tracked_) {
        if (!pids.count(pid))
            gone.push_back(pid);
    }
    for (qint64 pid : gone)
        untrack(pid, true);
    seen_ = pids;
}

void LinuxProcessTable::judge(qint64 pid, bool announce)
{
    QString program;
    const auto r = record(pid, program);
    if (!r)
        return;
    if (!interest_ || interest_(*r))
        track(*r, announce);
    // Between fork and exec a child runs its parent's program; on a loaded machine a scan can
    // land there, and the program it is about to run would never be read.
    if (!program.isEmpty() && program == programOf(r->ppid))
        unexeced_.emplace(pid, program);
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
        connect(t.notifier, &QSocketNotifier::activated, this, [this, pid] { untrack(pid, true); });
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
