#include "core/common/Clock.h"
#include "core/detection/RunningApplications.h"
#include "platform/desktop/X11FrontApplicationMonitor.h"
#include "platform/process/LinuxProcessTable.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kelvara;

// A Flatpak application's window names its pid as the sandbox sees it. Here a stand-in Zoom runs in
// a PID namespace of its own and owns the active window: the pid it names is not its pid on this
// side, and the window's class still finds Zoom.
TEST(SandboxedFrontWindow, APidFromAnotherNamespaceFallsBackToTheWindowClass)
{
    test::XvfbServer xvfb;
    KELVARA_REQUIRE_STARTED(xvfb.start(), xvfb.error());
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    KELVARA_REQUIRE_STARTED(!unshare.isEmpty(), QStringLiteral("unshare is not installed"));

    // The catalogue knows Zoom by its executable's name.
    const QString zoomExe = test::makeTempDir(QStringLiteral("sandbox")) + QStringLiteral("/zoom");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KELVARA_WINDOW_CLIENT), zoomExe));
    QProcess sandbox;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    sandbox.setProcessEnvironment(env);
    // The shell is the namespace's pid 1 and stays, so the window's owner is pid 2 in there.
    sandbox.start(unshare, {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"), QStringLiteral("--kill-child"),
                            QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("\"$0\" zoom; :"), zoomExe});
    const bool up = test::runUntil([&] { return sandbox.canReadLine() || sandbox.state() == QProcess::NotRunning; },
                                   std::chrono::seconds(15))
                    && sandbox.canReadLine();
    KELVARA_REQUIRE_STARTED(up, QStringLiteral("no PID namespace: ") + QString::fromUtf8(sandbox.readAllStandardError()));
    const QString line = QString::fromUtf8(sandbox.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith(QStringLiteral("pid "))) << line.toStdString();
    const qint64 sandboxPid = line.mid(4).toLongLong();
    EXPECT_EQ(sandboxPid, 2);

    ManualClock clock;
    LinuxProcessTable processes(clock);
    RunningApplications apps(processes, ApplicationCatalog::standard());
    const QString zoom = QStringLiteral("us.zoom.xos");
    const auto running = apps.find(zoom);
    ASSERT_TRUE(running.has_value());

    X11FrontApplicationMonitor monitor(xvfb.display());
    FrontApplication front;
    ASSERT_TRUE(test::runUntil([&] { return (front = monitor.frontApplication()).pid == sandboxPid; }));
    EXPECT_EQ(front.wmClass, QStringLiteral("zoom"));
    EXPECT_NE(front.pid, running->pid);
    EXPECT_NE(apps.keyOfProcess(front.pid), zoom);
    EXPECT_EQ(apps.keyOfWindow(front), zoom);

    sandbox.closeWriteChannel();
    EXPECT_TRUE(sandbox.waitForFinished(5000));
}
