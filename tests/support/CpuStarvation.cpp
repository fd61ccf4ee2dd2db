#include "support/CpuStarvation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kelvara::test {

namespace {

// Where the cpu controller is mounted, and whether as cgroup v2; empty when nowhere.
struct CpuHierarchy {
    QString mountPoint;
    bool version2 = false;
};

CpuHierarchy findCpuHierarchy()
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    CpuHierarchy unified;
    // "<id> <parent> <dev> <root> <mount point> <options> [optional...] - <type> <source> <super options>"
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> halves = QByteArray(line).replace(" - ", "\x01").split('\x01');
        if (halves.size() != 2)
            continue;
        const QList<QByteArray> before = halves[0].split(' '), after = halves[1].split(' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        const QString mountPoint = QString::fromUtf8(before[4]);
        if (after[0] == "cgroup" && after[2].split(',').contains("cpu"))
            return {mountPoint, false};
        if (after[0] == "cgroup2") {
            QFile controllers(mountPoint + QStringLiteral("/cgroup.controllers"));
            if (controllers.open(QIODevice::ReadOnly) && controllers.readAll().trimmed().split(' ').contains("cpu"))
                unified = {mountPoint, true};
        }
    }
    return unified;
}

// This process's group in the hierarchy, as /proc/self/cgroup names it ("/" at the top).
QString ownGroup(bool version2)
{
    QFile groups(QStringLiteral("/proc/self/cgroup"));
    if (!groups.open(QIODevice::ReadOnly))
        return QStringLiteral("/");
    for (const QByteArray& line : groups.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            continue;
        const bool matches = version2 ? fields[0] == "0" && fields[1].isEmpty() : fields[1].split(',').contains("cpu");
        if (matches)
            return QString::fromUtf8(fields.mid(2).join(':'));
    }
    return QStringLiteral("/");
}

std::atomic<int> groupsMade{0};

// Every thread of the processes by its id, with its folder in /proc.
std::map<qint64, QString> threadsOf(const std::vector<qint64>& pids)
{
    std::map<qint64, QString> threads;
    for (const qint64 pid : pids) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            threads[tid.toLongLong()] = tasks + QLatin1Char('/') + tid;
    }
    return threads;
}

} // namespace

bool CpuStarvation::write(const QString& file, const QString& value)
{
    // One write(2) per value, as the cgroup files want; its errno is the kernel's reason.
    const QByteArray path = QFile::encodeName(file), text = value.toUtf8();
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.constData(), size_t(text.size())) < 0) {
        error_ = QStringLiteral("writing %1 to %2 was refused: %3").arg(value, file, QString::fromUtf8(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

CpuStarvation::CpuStarvation(const std::vector<qint64>& pids, int allowedMs, int periodMs)
    : pids_(pids), allowedMs_(allowedMs), periodMs_(periodMs)
{
    if (::geteuid() != 0) {
        error_ = QStringLiteral("a CPU cgroup needs root");
        return;
    }
    const CpuHierarchy hierarchy = findCpuHierarchy();
    if (hierarchy.mountPoint.isEmpty()) {
        error_ = QStringLiteral("no cgroup file system with the cpu controller is mounted");
        return;
    }
    version2_ = hierarchy.version2;
    parent_ = QDir::cleanPath(hierarchy.mountPoint + QLatin1Char('/') + ownGroup(version2_));
    if (version2_) {
        QFile enabled(parent_ + QStringLiteral("/cgroup.subtree_control"));
        if (!enabled.open(QIODevice::ReadOnly) || !enabled.readAll().trimmed().split(' ').contains("cpu")) {
            if (!write(parent_ + QStringLiteral("/cgroup.subtree_control"), QStringLiteral("+cpu")))
                return;
        }
    }
    group_ = parent_ + QStringLiteral("/kelvara-starved-%1-%2").arg(QCoreApplication::applicationPid()).arg(++groupsMade);
    if (!QDir().mkdir(group_)) {
        error_ = QStringLiteral("could not make the cgroup %1").arg(group_);
        group_.clear();
        return;
    }
    // A real-time thread joins a group only with a real-time share there, and a share of the
    // ordinary CPU time would not hold it.
    realTimeGroups_ = !version2_ && QFileInfo::exists(group_ + QStringLiteral("/cpu.rt_runtime_us"));
    if (!ordinaryThreads() || !hold(true))
        return;
    for (const qint64 pid : pids_) {
        if (!write(group_ + QStringLiteral("/cgroup.procs"), QString::number(pid)))
            return;
    }
    holdBegins();
}

CpuStarvation::~CpuStarvation()
{
    if (group_.isEmpty())
        return;
    hold(false);
    for (const qint64 pid : pids_)
        write(parent_ + QStringLiteral("/cgroup.procs"), QString::number(pid));
    // The group empties as its moved processes leave it, a moment after the write.
    for (int i = 0; i < 50 && !QDir().rmdir(group_); ++i)
        QThread::msleep(100);
}

bool CpuStarvation::ordinaryThreads()
{
    for (const auto& [tid, folder] : threadsOf(pids_)) {
        const int policy = ::sched_getscheduler(pid_t(tid));
        if (policy != SCHED_FIFO && policy != SCHED_RR)
            continue;
        const sched_param ordinary{};
        // A thread that ended meanwhile is no longer the rig's concern.
        if (::sched_setscheduler(pid_t(tid), SCHED_OTHER, &ordinary) != 0 && errno != ESRCH) {
            error_ = QStringLiteral("thread %1 could not be taken off real-time scheduling: %2")
                         .arg(folder, QString::fromUtf8(std::strerror(errno)));
            return false;
        }
    }
    return true;
}

bool CpuStarvation::hold(bool held)
{
    // A thread the server started since the last hold may have asked for real time again.
    if (held && !ordinaryThreads())
        return false;
    if (held)
        holdBegins();
    else
        holdEnds();
    const qint64 periodUs = qint64(periodMs_) * 1000, allowedUs = qint64(allowedMs_) * 1000;
    if (version2_)
        return write(group_ + QStringLiteral("/cpu.max"),
                     held ? QStringLiteral("%1 %2").arg(allowedUs).arg(periodUs) : QStringLiteral("max %1").arg(periodUs));
    if (!write(group_ + QStringLiteral("/cpu.cfs_period_us"), QString::number(periodUs))
        || !write(group_ + QStringLiteral("/cpu.cfs_quota_us"), held ? QString::number(allowedUs) : QStringLiteral("-1")))
        return false;
    if (!realTimeGroups_)
        return true;
    // The share is lowered before the period changes and raised after, so that it never stands
    // above what the period allows. Free, the threads get far more than they use, and what all
    // groups get stays within the 95 % the top group hands out, should another test hold a group.
    const qint64 runtimeUs = held ? allowedUs : periodUs * 3 / 10;
    return write(group_ + QStringLiteral("/cpu.rt_runtime_us"), QString::number(std::min(runtimeUs, allowedUs)))
        && write(group_ + QStringLiteral("/cpu.rt_period_us"), QString::number(periodUs))
        && write(group_ + QStringLiteral("/cpu.rt_runtime_us"), QString::number(runtimeUs));
}

std::map<qint64, qint64> CpuStarvation::threadWaits() const
{
    std::map<qint64, qint64> waits;
    for (const auto& [tid, folder] : threadsOf(pids_)) {
        // "<ns on the CPU> <ns waiting for it while runnable> <times run>"
        QFile schedstat(folder + QStringLiteral("/schedstat"));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = schedstat.readAll().trimmed().split(' ');
        if (fields.size() >= 2)
            waits[tid] = fields[1].toLongLong();
    }
    return waits;
}

void CpuStarvation::holdBegins()
{
    if (holding_ || group_.isEmpty())
        return;
    holding_ = true;
    waitsAtHold_ = threadWaits();
}

void CpuStarvation::holdEnds()
{
    if (!holding_)
        return;
    holding_ = false;
    ++holds_;
    // Free, a sound server's thread waits for the CPU a scheduler's slice at a time, even on a busy
    // machine; held, it waits out the rest of each period once the group's share is spent. A hold
    // begins anywhere in a period, so that a hold of two periods may give a thread only one and a
    // half to wait: half a period tells it.
    qint64 longestNs = 0;
    for (const auto& [tid, waitedNs] : threadWaits()) {
        if (const auto before = waitsAtHold_.find(tid); before != waitsAtHold_.end())
            longestNs = std::max(longestNs, waitedNs - before->second);
    }
    longestHeldWaitMicros_ = std::max(longestHeldWaitMicros_, longestNs / 1000);
    if (longestNs > qint64(periodMs_) * 500000)
        ++heldBackHolds_;
}

qint64 CpuStarvation::throttledPeriods() const
{
    QFile stat(group_ + QStringLiteral("/cpu.stat"));
    if (group_.isEmpty() || !stat.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : stat.readAll().split('\n')) {
        if (line.startsWith("nr_throttled "))
            return line.mid(13).trimmed().toLongLong();
    }
    return 0;
}

} // namespace kelvara::test
