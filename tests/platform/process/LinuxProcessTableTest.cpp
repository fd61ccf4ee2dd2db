#include "core/common/Clock.h"
#include "platform/process/LinuxProcessTable.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kelvara;

// The real /proc: a process started by the test is found by the scan under its executable's name
// and its exit arrives without another scan (pidfd).
TEST(LinuxProcessTable, FindsNewProcessesAndTheirExits)
{
    // A copy of sleep under a name nothing else on the machine runs.
    const QString exe = test::makeTempDir() + QStringLiteral("/kelvara-test-sleeper");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe));
    ASSERT_TRUE(QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner));

    ManualClock clock;
    LinuxProcessTable table(clock);
    table.setInterest([](const ProcessRecord& r) { return r.executable == QStringLiteral("kelvara-test-sleeper"); });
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
