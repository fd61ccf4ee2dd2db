#include "core/common/Clock.h"
#include "platform/process/LinuxProcessTable.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara;

namespace {
// A copy of sleep under a name nothing else on the machine runs.
QString sleeperCopy()
{
    const QString exe = test::makeTempDir() + QStringLiteral("/kelvara-test-sleeper");
    if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe)
        || !QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner))
        return {};
    return exe;
}

// This process's own sleepers: another test of this file may run its own beside it.
bool ownSleepers(const ProcessRecord& r)
{
    return r.executable == QStringLiteral("kelvara-test-sleeper") && r.ppid == QCoreApplication::applicationPid();
}
} // namespace

// The real /proc: a process started by the test is found by the scan under its executable's name
// and its exit arrives without another scan (pidfd).
TEST(LinuxProcessTable, FindsNewProcessesAndTheirExits)
{
    const QString exe = sleeperCopy();
    ASSERT_FALSE(exe.isEmpty());

    ManualClock clock;
    LinuxProcessTable table(clock);
    table.setInterest(ownSleepers);
    std::vector<ProcessRecord> started, exited;
    QObject::connect(&table, &ProcessTable::processStarted, [&](const ProcessRecord& r) { started.push_back(r); });
    QObject::connect(&table, &ProcessTable::processExited, [&](const ProcessRecord& r) { exited.push_back(r); });

    QProcess before;
    before.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(before.waitForStarted());
    ASSERT_EQ(table.trackedProcesses().size(), 1u) << "not watching: read fresh";
    table.startWatching();
    ASSERT_EQ(table.trackedProcesses().size(), 1u) << "already running: known at once";
    EXPECT_TRUE(started.empty()) << "and not announced";

    QProcess sleeper;
    sleeper.start(exe, {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    clock.advance(LinuxProcessTable::scanIntervalMs);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].pid, sleeper.processId());
    EXPECT_EQ(started[0].ppid, QCoreApplication::applicationPid());
    EXPECT_EQ(table.parentOf(sleeper.processId()), QCoreApplication::applicationPid());

    sleeper.kill();
    sleeper.waitForFinished();
    ASSERT_TRUE(test::runUntil([&] { return !exited.empty(); })) << "no scan needed";
    EXPECT_EQ(exited[0].pid, started[0].pid);
    EXPECT_EQ(table.trackedProcesses().size(), 1u);

    table.stopWatching();
    before.kill();
    before.waitForFinished();
    EXPECT_EQ(table.record(0), std::nullopt);
}

// Between fork and exec a new process still runs its parent's program. A scan that sees it then
// (a loaded machine can hold that moment for a second) must look again once it runs its own:
// a meeting application launched that way would otherwise never count as running.
TEST(LinuxProcessTable, AProcessSeenBeforeItsExecIsKnownByTheProgramItThenRuns)
{
    const QString exe = sleeperCopy();
    ASSERT_FALSE(exe.isEmpty());
    ManualClock clock;
    LinuxProcessTable table(clock);
    table.setInterest(ownSleepers);
    std::vector<ProcessRecord> started;
    QObject::connect(&table, &ProcessTable::processStarted, [&](const ProcessRecord& r) { started.push_back(r); });
    table.startWatching();

    // The child waits between its fork and its exec until the gate opens. (QProcess would hold
    // this thread until the exec.)
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    const QByteArray path = exe.toLocal8Bit();
    char* const argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("30"), nullptr};
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char byte;
        while (::read(gate[0], &byte, 1) < 0) {
        }
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(gate[0]);
    const auto forked = table.record(pid);
    ASSERT_TRUE(forked);
    EXPECT_NE(forked->executable, QStringLiteral("kelvara-test-sleeper"));
    clock.advance(LinuxProcessTable::scanIntervalMs);
    EXPECT_TRUE(started.empty());

    ASSERT_EQ(::write(gate[1], "x", 1), 1);
    ::close(gate[1]);
    ASSERT_TRUE(test::runUntil([&] { return table.record(pid) && table.record(pid)->executable == QStringLiteral("kelvara-test-sleeper"); }));
    clock.advance(LinuxProcessTable::scanIntervalMs);
    EXPECT_EQ(started.size(), 1u) << "the program it runs after exec was never read";
    EXPECT_EQ(table.trackedProcesses().size(), 1u);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    table.stopWatching();
}
