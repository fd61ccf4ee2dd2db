#include "LiveAudio.h"

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/detection/MeetingAlertPanel.h"
#include "core/detection/MeetingDetector.h"
#include "core/detection/RunningApplications.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/PulseMicrophoneActivity.h"
#include "platform/browser/FakeBrowserTabReader.h"
#include "platform/desktop/FrontApplicationMonitor.h"
#include "platform/process/LinuxProcessTable.h"
#include "support/PrivatePulseServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace kelvara;

namespace {

bool captures(const MicrophoneActivitySnapshot& s, qint64 pid)
{
    return std::find(s.capturingPids.begin(), s.capturingPids.end(), pid) != s.capturingPids.end();
}

// parec records from the default source (the test microphone) into the null device.
void startRecorder(QProcess& process, bool underShell)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    if (underShell) {
        // "; true" keeps the shell alive as parec's parent instead of exec'ing it.
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("parec --raw >/dev/null; true")});
    } else {
        process.start(QStandardPaths::findExecutable(QStringLiteral("parec")), {QStringLiteral("--raw")});
    }
    process.waitForStarted(5000);
}

void stopRecorder(QProcess& process, qint64 pid)
{
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    process.terminate();
    process.waitForFinished(5000);
}

// A detector with nothing recording and no meeting service behind it.
MeetingDetector::Collaborators idleDesk(Clock& clock, DefaultsStore& defaults, MicrophoneActivity& microphone,
                                        RunningApplications& apps, FrontApplicationMonitor& front, BrowserTabReader& tabs,
                                        MeetingEndPanel& endPanel, NotificationPanel& notices, AppEvents& events,
                                        MeetingAlertPanel& alert)
{
    return {clock, defaults, microphone, apps, front, tabs, endPanel, notices, events, alert, [] { return false; },
            [] { return false; }, {}, {}, {}, {}, {}, {}, {}, {}};
}

// A detector over the real microphone watch and process table, nothing recording, no display (every
// application counts as recently in front), and the names it offers.
struct OfferingDesk {
    OfferingDesk(MicrophoneActivity& microphone, RunningApplications& apps)
        : detector(idleDesk(clock, defaults, microphone, apps, front, tabs, endPanel, notices, events, alert))
    {
        QObject::connect(&alert, &MeetingAlertPanel::shown, [this](const QString& name) { offers << name; });
    }

    UnknownFrontApplicationMonitor front;
    FakeBrowserTabReader tabs;
    ManualClock clock;
    DefaultsStore defaults{test::makeTempDir() + QStringLiteral("/d.ini")};
    MeetingEndPanel endPanel{clock};
    NotificationPanel notices{clock};
    AppEvents events;
    QStringList offers;
    MeetingAlertPanel alert{clock, {}};
    MeetingDetector detector;
};

} // namespace

TEST(MicrophoneActivityLive, ParecMakesTheMicrophoneBusyAndIsFoundAsAMeetingApp)
{
    const auto server = test::liveServer();
    KELVARA_REQUIRE_LIVE_SERVER(server);

    PulseMicrophoneActivity microphone(Clock::system());
    LinuxProcessTable processes(Clock::system());
    ApplicationCatalog catalog = ApplicationCatalog::standard();
    catalog.addMeetingApp({QStringLiteral("test.pacat"), QStringLiteral("Pacat"), {QStringLiteral("pacat")}, {}});
    RunningApplications apps(processes, catalog);
    // Only this test's own recorders: other pacat processes on a shared machine are not its call.
    const qint64 self = QCoreApplication::applicationPid();
    processes.setInterest([self](const ProcessRecord& r) { return r.executable == QStringLiteral("pacat") && r.ppid == self; });
    OfferingDesk desk(microphone, apps);
    MeetingDetector& detector = desk.detector;
    ManualClock& clock = desk.clock;
    const QStringList& offers = desk.offers;
    detector.startMonitoring();
    ASSERT_TRUE(test::runUntil([&] { return microphone.isConnected(); }));
    ASSERT_TRUE(test::runUntil([&] { return microphone.snapshot().hasInputDevice; }));
    EXPECT_FALSE(microphone.snapshot().inUse);

    int changes = 0;
    QObject::connect(&microphone, &MicrophoneActivity::activityChanged, [&](bool) { ++changes; });
    QProcess parec;
    startRecorder(parec, false);
    const qint64 pid = parec.processId();
    ASSERT_GT(pid, 0);
    // The change reaches the main thread as a signal, which is what the detector acts on.
    ASSERT_TRUE(test::runUntil([&] { return changes >= 1 && captures(microphone.snapshot(), pid); }));
    EXPECT_TRUE(microphone.snapshot().inUse);
    const auto record = processes.record(pid);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->executable, QStringLiteral("pacat")); // the kernel's view, not the stream's name

    // The scan finds the new process, then the detector's debounced check offers it.
    processes.scan();
    ASSERT_TRUE(apps.isRunning(QStringLiteral("test.pacat")));
    clock.advance(3000);
    test::processEvents();
    EXPECT_EQ(offers, QStringList{QStringLiteral("Pacat")});

    stopRecorder(parec, 0);
    ASSERT_TRUE(test::runUntil([&] { return !microphone.snapshot().inUse; }));
    EXPECT_FALSE(captures(microphone.snapshot(), pid));
    detector.stopMonitoring();
}

// A meeting application that records through PipeWire's own API names its process on its client
// only, not on its stream: the call is still its own and is offered. pw-cat stands in, copied under
// Zoom's program name.
TEST(MicrophoneActivityLive, ACaptureThroughPipeWiresOwnApiIsOfferedAsItsApplicationsCall)
{
    const auto server = test::liveServer(test::SoundServer::pipeWire);
    KELVARA_REQUIRE_LIVE_SERVER(server);
    const QString pwCat = QStandardPaths::findExecutable(QStringLiteral("pw-cat"));
    ASSERT_FALSE(pwCat.isEmpty()) << "pw-cat is not installed";
    const QString zoomExe = test::makeTempDir() + QStringLiteral("/zoom");
    ASSERT_TRUE(QFile::copy(pwCat, zoomExe));

    PulseMicrophoneActivity microphone(Clock::system(), server.address);
    LinuxProcessTable processes(Clock::system());
    RunningApplications apps(processes, ApplicationCatalog::standard());
    // Only this test's own: another zoom on a shared machine is not its call.
    const qint64 self = QCoreApplication::applicationPid();
    processes.setInterest([self](const ProcessRecord& r) { return r.executable == QStringLiteral("zoom") && r.ppid == self; });
    OfferingDesk desk(microphone, apps);
    MeetingDetector& detector = desk.detector;
    ManualClock& clock = desk.clock;
    const QStringList& offers = desk.offers;
    detector.startMonitoring();
    ASSERT_TRUE(test::runUntil([&] { return microphone.isConnected() && microphone.snapshot().hasInputDevice; }));

    QProcess zoom;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), server.runtimeDir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), server.runtimeDir);
    zoom.setProcessEnvironment(env);
    zoom.start(zoomExe, {QStringLiteral("--record"), QStringLiteral("/dev/null")});
    ASSERT_TRUE(zoom.waitForStarted(5000));
    const qint64 pid = zoom.processId();
    ASSERT_TRUE(test::runUntil([&] { return captures(microphone.snapshot(), pid); }))
        << "the capture was not credited to its client's process";
    // The microphone in use reaches the detector as a signal, which starts its check's wait.
    ASSERT_TRUE(test::runUntil([&] { return detector.hasPendingStartCheck(); }));

    // The scan finds the process, then the detector's check offers its call.
    processes.scan();
    ASSERT_TRUE(apps.isRunning(QStringLiteral("us.zoom.xos")));
    clock.advance(3000);
    EXPECT_TRUE(test::runUntil([&] { return !offers.isEmpty(); }));
    EXPECT_EQ(offers, QStringList{QStringLiteral("Zoom")});

    zoom.terminate();
    zoom.waitForFinished(5000);
    ASSERT_TRUE(test::runUntil([&] { return !captures(microphone.snapshot(), pid); }));
    detector.stopMonitoring();
}

TEST(MicrophoneActivityLive, ACaptureUnderAShellIsTheShellsDescendant)
{
    const auto server = test::liveServer();
    KELVARA_REQUIRE_LIVE_SERVER(server);

    PulseMicrophoneActivity microphone(Clock::system());
    LinuxProcessTable processes(Clock::system());
    microphone.start();
    ASSERT_TRUE(test::runUntil([&] { return microphone.isConnected(); }));

    QProcess shell;
    startRecorder(shell, true);
    const qint64 shellPid = shell.processId();
    ASSERT_GT(shellPid, 0);
    ASSERT_TRUE(test::runUntil([&] {
        for (qint64 pid : microphone.snapshot().capturingPids) {
            if (processes.parentOf(pid) == shellPid)
                return true;
        }
        return false;
    }));
    qint64 parecPid = 0;
    for (qint64 pid : microphone.snapshot().capturingPids) {
        if (processes.parentOf(pid) == shellPid)
            parecPid = pid;
    }
    EXPECT_EQ(processes.record(parecPid)->executable, QStringLiteral("pacat"));

    // The detector's descendant rule over the real process table.
    RunningApplications apps(processes, ApplicationCatalog::standard());
    UnknownFrontApplicationMonitor front;
    FakeBrowserTabReader tabs;
    ManualClock clock;
    DefaultsStore defaults(test::makeTempDir() + QStringLiteral("/d.ini"));
    MeetingEndPanel endPanel(clock);
    NotificationPanel notices(clock);
    AppEvents events;
    MeetingAlertPanel alert(clock, {});
    MeetingDetector detector(idleDesk(clock, defaults, microphone, apps, front, tabs, endPanel, notices, events, alert));
    EXPECT_TRUE(detector.processIsDescendant(parecPid, shellPid));
    EXPECT_FALSE(detector.processIsDescendant(shellPid, parecPid));

    stopRecorder(shell, parecPid);
    ASSERT_TRUE(test::runUntil([&] { return !microphone.snapshot().inUse; }));
    microphone.stop();
}

TEST(MicrophoneActivityLive, FollowsTheServerAgainWhenItReturns)
{
    test::PrivatePulseServer pulse;
    KELVARA_REQUIRE_STARTED(pulse.start(), pulse.error());
    ManualClock clock;
    PulseMicrophoneActivity microphone(clock, pulse.address());
    microphone.start();
    ASSERT_TRUE(test::runUntil([&] { return microphone.isConnected() && microphone.snapshot().hasInputDevice; }));

    pulse.stop();
    ASSERT_TRUE(test::runUntil([&] { return !microphone.isConnected() && !microphone.snapshot().hasInputDevice; }));
    EXPECT_TRUE(microphone.snapshot().soundServerAway) << "without a server nothing is known, not an idle microphone";
    ASSERT_TRUE(pulse.start());
    // Tried again 2 s (of the test's clock) after each try that found no server, until one answers.
    // The clock moves only while such a retry waits on it: a try under way waits on the same clock
    // for its own time limit, which must not run out before a busy machine has connected.
    ASSERT_TRUE(test::runUntil([&] {
        if (clock.pendingTimers() > 0 && clock.waiters() == 0)
            clock.advance(PulseMicrophoneActivity::reconnectDelayMs);
        return microphone.isConnected() && microphone.snapshot().hasInputDevice;
    }));
    EXPECT_FALSE(microphone.snapshot().soundServerAway);

    bool sawUse = false;
    QObject::connect(&microphone, &MicrophoneActivity::activityChanged, [&](bool inUse) { sawUse = sawUse || inUse; });
    QProcess parec;
    parec.setProcessEnvironment(pulse.clientEnvironment());
    parec.setStandardOutputFile(QProcess::nullDevice());
    parec.start(QStandardPaths::findExecutable(QStringLiteral("parec")), {QStringLiteral("--raw")});
    ASSERT_TRUE(parec.waitForStarted());
    EXPECT_TRUE(test::runUntil([&] { return sawUse; }));
    parec.terminate();
    parec.waitForFinished();
    microphone.stop();
}
