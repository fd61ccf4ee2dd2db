#include "KelvaraProcess.h"
#include "LiveAudio.h"
#include "StandInZoom.h"
#include "TrayDesktop.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Screenshots land in the directory the build passes as KELVARA_E2E_ARTIFACTS, under the given
// file name.
QString artifact(const QString& name) { return artifactPath(QStringLiteral(KELVARA_E2E_ARTIFACTS), name); }

struct CallDetection : ::testing::Test {
    LiveServer server = liveServer();
    std::unique_ptr<TrayDesktop> desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    void SetUp() override
    {
        KELVARA_REQUIRE_LIVE_SERVER(server);
        desktop = std::make_unique<TrayDesktop>();
        KELVARA_REQUIRE_STARTED(desktop->error().isEmpty(), desktop->error());
        const QString home = makeTempDir(QStringLiteral("home"));
        env = withHome(env, home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("com.kelvara.MenuBarContentView.debug=true;com.kelvara.MeetingAlertView.layout.debug=true"));
        // Onboarded already, as after the first run.
        QSettings settings(home + QStringLiteral("/config/Kelvara/Kelvara.conf"), QSettings::IniFormat);
        // sync() writes the file now, before any test body launches Kelvara, so the program starts
        // past onboarding.
        settings.setValue(QStringLiteral("onboarding.completed"), true);
        settings.sync();
    }

    // Kelvara running, then Zoom joining a call; waits for the call-detected panel.
    void joinCall(Kelvara& app, std::unique_ptr<StandInZoom>& zoom, StandInZoom::Start start = StandInZoom::Start::directly)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
        // A call that starts before the sound server is followed would go unnoticed.
        ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
        zoom = std::make_unique<StandInZoom>(desktop->environment(env), start);
        ASSERT_TRUE(zoom->inCall()) << "the stand-in Zoom did not start recording";
        ASSERT_TRUE(app.waitFor(QStringLiteral("Offering to record: Zoom"))) << app.log().toStdString();
        // The offer line alone does not mean the Start button has a place yet; waiting for a
        // non-empty rectangle lets a later click() land on it.
        ASSERT_TRUE(runUntil([&] { return !app.control(QStringLiteral("Start")).isEmpty(); }, std::chrono::seconds(10)))
            << app.log().toStdString();
        app.settle();
    }

    // Zoom stays open; its audio process ends with the call. Waits for the countdown, which names
    // the application whose call ended.
    void endCall(Kelvara& app, StandInZoom& zoom, const QString& screenshot)
    {
        zoom.endCall();
        // The countdown can come long after the call ends, so this wait allows up to 40 s rather
        // than the default.
        ASSERT_TRUE(runUntil([&] { return app.log().contains(QStringLiteral("Countdown:")); }, std::chrono::seconds(40)))
            << app.log().toStdString();
        app.settle();
        EXPECT_TRUE(desktop->screenshot(artifact(screenshot)));
        // [^\n]* cannot cross a line break, so "Zoom" must be on the same log line as
        // "Countdown:"; a Zoom on a later line does not match.
        static const QRegularExpression countdown(QStringLiteral("Countdown: [^\n]*Zoom"));
        EXPECT_TRUE(countdown.match(app.log()).hasMatch()) << app.log().toStdString();
    }

    void click(Kelvara& app, const QString& control)
    {
        // An empty rectangle means the log has no place for the control, and the assertion stops
        // before anything is clicked.
        const QRect button = app.control(control);
        ASSERT_FALSE(button.isEmpty()) << app.log().toStdString();
        ASSERT_TRUE(desktop->click(button.center()));
    }
};

} // namespace

TEST_F(CallDetection, TheCallIsOfferedInThePanelAndItsStartButtonRecords)
{
    Kelvara app(*desktop, env);
    std::unique_ptr<StandInZoom> zoom;
    joinCall(app, zoom);
    // An ASSERT that fails inside a helper returns only from the helper, so the test checks for it
    // here and returns itself.
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-call-detected.png"))));

    click(app, QStringLiteral("Start"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();

    // The Listen tab shows the running recording.
    const qsizetype since = app.log().size();
    QRect tray;
    // The assignment inside the predicate keeps the last rectangle looked up, so tray holds the
    // icon's place once the wait succeeds.
    ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(desktop->click(tray.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    EXPECT_FALSE(app.waitForControl(QStringLiteral("Stop & Transcribe"), since).isEmpty()) << app.log().mid(since).toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-call-recording.png"))));

    // Kelvara is stopped with SIGTERM and then waited for, so it has exited before the test ends.
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

TEST_F(CallDetection, WhenTheCallEndsTheCountdownAppears)
{
    Kelvara app(*desktop, env);
    std::unique_ptr<StandInZoom> zoom;
    joinCall(app, zoom);
    if (HasFatalFailure())
        return;
    click(app, QStringLiteral("Copy Consent Notice & Start"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();

    endCall(app, *zoom, QStringLiteral("e2e-call-ended-countdown.png"));
    if (HasFatalFailure())
        return;

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

namespace {

// One row per way of starting Zoom; name becomes both the test's suffix and part of its screenshot
// names.
struct CallStart {
    const char* name;
    StandInZoom::Start start;
    // A process named zoom that never records runs from before, with a lower pid: a leftover copy,
    // or another program of that name.
    bool idleZoomFirst;
};

// gtest calls this to print a parameter in its messages; printing only the name keeps them short.
void PrintTo(const CallStart& row, std::ostream* out) { *out << row.name; }

struct CallDetectionStarts : CallDetection, ::testing::WithParamInterface<CallStart> {};

} // namespace

// However the meeting application came to run, and whatever else of its name runs, its call is
// offered; the offered call is then followed to its end.
TEST_P(CallDetectionStarts, TheCallIsOfferedAndFollowedToItsEnd)
{
    QProcess idleZoom;
    if (GetParam().idleZoomFirst) {
        // A copy of sleep named zoom gives a process of that name that never records, and starting
        // it before Kelvara usually gives it the lower pid.
        const QString exe = makeTempDir(QStringLiteral("idle")) + QStringLiteral("/zoom");
        ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), exe));
        // The argument 600 keeps the process running well past the test; stopProcess ends it at
        // the close.
        idleZoom.start(exe, {QStringLiteral("600")});
        ASSERT_TRUE(idleZoom.waitForStarted());
    }
    Kelvara app(*desktop, env);
    std::unique_ptr<StandInZoom> zoom;
    joinCall(app, zoom, GetParam().start);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-call-detected-%1.png").arg(QLatin1String(GetParam().name)))));

    click(app, QStringLiteral("Start"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    endCall(app, *zoom, QStringLiteral("e2e-call-ended-countdown-%1.png").arg(QLatin1String(GetParam().name)));
    if (HasFatalFailure())
        return;

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
    stopProcess(idleZoom);
}

// The last argument names each instantiation after its row, for example
// HoweverZoomStarts/CallDetectionStarts.TheCallIsOfferedAndFollowedToItsEnd/IdleCopyWithALowerPid.
INSTANTIATE_TEST_SUITE_P(HoweverZoomStarts, CallDetectionStarts,
                         ::testing::Values(CallStart{"WrapperUnderALauncher", StandInZoom::Start::throughWrapper, false},
                                           CallStart{"WrapperWhoseParentIsGone", StandInZoom::Start::throughOrphanedWrapper, false},
                                           CallStart{"IdleCopyWithALowerPid", StandInZoom::Start::directly, true}),
                         [](const auto& info) { return std::string(info.param.name); });
