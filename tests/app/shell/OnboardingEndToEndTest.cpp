#include "KelvaraProcess.h"
#include "LiveAudio.h"
#include "SpokenFixtures.h"
#include "TargetProgram.h"
#include "TrayDesktop.h"
#include "WavFixtures.h"

#include "platform/audio/PulseContext.h"
#include "support/NotificationServerProcess.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <csignal>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QString artifact(const QString& name) { return artifactPath(QStringLiteral(KELVARA_E2E_ARTIFACTS), name); }

struct FirstRun : ::testing::Test {
    LiveServer server = liveServer();
    std::unique_ptr<TrayDesktop> desktop;
    NotificationServerProcess notificationServer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString home;
    QString dbPath;

    void SetUp() override
    {
        KELVARA_REQUIRE_LIVE_SERVER(server);
        desktop = std::make_unique<TrayDesktop>();
        if (desktop->error().isEmpty())
            desktop->startAccessibilityBus();
        if (!desktop->error().isEmpty()) {
            if (inCI())
                FAIL() << desktop->error().toStdString();
            GTEST_SKIP() << desktop->error().toStdString();
        }
        ASSERT_TRUE(notificationServer.start(QStringLiteral(KELVARA_FAKE_NOTIFICATION_SERVER), desktop->busAddress()))
            << "the notification server did not start";

        // An empty home, as on the first start.
        home = makeTempDir(QStringLiteral("home"));
        env = withHome(env, home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("com.kelvara.MenuBarContentView.debug=true;com.kelvara.TranscriptionView.debug=true;"
                                  "com.kelvara.NotesView.debug=true;com.kelvara.OnboardingView.layout.debug=true"));
        dbPath = home + QStringLiteral("/data/Kelvara/kelvara.db");
        // This process and the helpers it starts live on the test's desktop.
        qputenv("DISPLAY", desktop->display().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().toUtf8());
        qunsetenv("QT_QPA_PLATFORM");
    }

    QString config() const { return home + QStringLiteral("/config/Kelvara/Kelvara.conf"); }
    // The program's own log file, which every instance writes.
    QString stateLog() const
    {
        QFile file(home + QStringLiteral("/state/Kelvara/kelvara.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Clicks an onboarding button once the step shows it; with a name, the screen is shot first.
    void press(Kelvara& app, const QString& step, const QString& title, const QString& shot = {})
    {
        QRect button;
        ASSERT_TRUE(runUntil([&] { return !(button = app.onboardingButton(step, title)).isEmpty(); }, std::chrono::seconds(30)))
            << "no \"" << title.toStdString() << "\" on the " << step.toStdString() << " step\n"
            << app.log().toStdString();
        if (!shot.isEmpty()) {
            app.settle();
            shoot(shot);
        }
        ASSERT_TRUE(desktop->click(button.center()));
    }
    void shoot(const QString& name) { EXPECT_TRUE(desktop->screenshot(artifact(name + QStringLiteral(".png")))); }
};

} // namespace

TEST_F(FirstRun, OnboardingThenAMeetingThenSpeakIntoAnotherApplication)
{
    auto app = std::make_unique<Kelvara>(*desktop, env);

    // Onboarding opens by itself on the first start.
    press(*app, QStringLiteral("welcome"), QStringLiteral("Get Started"), QStringLiteral("onboarding-1-welcome"));
    press(*app, QStringLiteral("legal"), QStringLiteral("I understand"));
    press(*app, QStringLiteral("legal"), QStringLiteral("Continue"), QStringLiteral("onboarding-2-legal"));
    // The permissions step moves on by itself once system audio has been checked.
    ASSERT_TRUE(app->waitFor(QStringLiteral("onboarding permissions button"))) << app->log().toStdString();
    shoot(QStringLiteral("onboarding-3-permissions"));
    // The speech model of the system package is there: the step says so.
    press(*app, QStringLiteral("modelDownload"), QStringLiteral("Continue"), QStringLiteral("onboarding-4-model"));
    press(*app, QStringLiteral("notifications"), QStringLiteral("Enable Notifications"), QStringLiteral("onboarding-5-notifications"));
    press(*app, QStringLiteral("browserExplain"), QStringLiteral("Allow Browser Detection"), QStringLiteral("onboarding-6-browser"));
    // Firefox does not run here, yet the question about it comes (its default button allows), and
    // the answer is kept for when it runs.
    ASSERT_TRUE(app->waitFor(QStringLiteral("Asking about Firefox tab reading"))) << app->log().toStdString();
    app->settle();
    shoot(QStringLiteral("onboarding-6-browser-question"));
    ASSERT_TRUE(desktop->key(QStringLiteral("Return")));
    ASSERT_TRUE(app->waitFor(QStringLiteral("Firefox tab reading allowed"))) << app->log().toStdString();
    EXPECT_TRUE(runUntil([&] {
        return QSettings(config(), QSettings::IniFormat).value(QStringLiteral("browserAutomation.firefoxSessionStore")).toBool();
    }));
    // Normal urgency and the server's default time-out: it must not stay on screen over the window.
    ASSERT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 onboarding-test Kelvara is ready")))
        << notificationServer.lines().join('\n').toStdString();
    EXPECT_TRUE(notificationServer.waitFor(QStringLiteral("expire -1 onboarding-test")));
    ASSERT_TRUE(app->waitFor(QStringLiteral("onboarding done: microphone 1, system audio 1, notifications 1")))
        << app->log().toStdString();
    press(*app, QStringLiteral("done"), QStringLiteral("Start Using Kelvara"), QStringLiteral("onboarding-7-done"));
    ASSERT_TRUE(runUntil([&] { return QSettings(config(), QSettings::IniFormat).value(QStringLiteral("onboarding.completed")).toBool(); }));
    EXPECT_TRUE(QSettings(config(), QSettings::IniFormat).value(QStringLiteral("legal.acknowledged")).toBool());

    // A meeting: the user speaks, then the other side answers.
    QRect tray;
    ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20))) << "no tray icon";
    ASSERT_TRUE(desktop->click(tray.center()));
    ASSERT_TRUE(app->waitFor(QStringLiteral("Popover shown"))) << app->log().toStdString();
    const QRect start = app->waitForRecordButton();
    ASSERT_FALSE(start.isEmpty()) << app->log().toStdString();
    ASSERT_TRUE(desktop->click(start.center()));
    ASSERT_TRUE(app->waitFor(QStringLiteral("Recording started"))) << app->log().toStdString();
    const QString dir = makeTempDir(QStringLiteral("speech"));
    const auto meSaid = Spoken::say(QStringLiteral("Good morning everyone. Today we review the budget for the new project."), 48000);
    const auto themSaid = Spoken::say(QStringLiteral("Thank you. The budget looks fine and the schedule is on track."), 48000);
    Wav::writeSys(dir + QStringLiteral("/me.wav"), meSaid);
    Wav::writeSys(dir + QStringLiteral("/them.wav"), themSaid);
    playHeard(dir + QStringLiteral("/me.wav"), server.micSink, meSaid);
    shoot(QStringLiteral("meeting-1-recording"));
    playHeard(dir + QStringLiteral("/them.wav"), server.systemSink, themSaid);
    const QRect stop = app->waitForControl(QStringLiteral("Stop & Transcribe"));
    ASSERT_FALSE(stop.isEmpty()) << app->log().toStdString();
    ASSERT_TRUE(desktop->click(stop.center()));
    ASSERT_TRUE(app->waitFor(QStringLiteral("Recording ended"))) << app->log().toStdString();
    ASSERT_TRUE(runUntil([&] { return app->log().contains(QStringLiteral("Notice: Transcription Complete")); }, std::chrono::seconds(180)))
        << app->log().toStdString();
    // The Records tab shows the new meeting with both sides' lines.
    static const QRegularExpression rowsShown(QStringLiteral("transcript shown: \\d+ rows, [1-9]\\d* Me, [1-9]\\d* Them"));
    EXPECT_TRUE(runUntil([&] { return rowsShown.match(app->log()).hasMatch(); }, std::chrono::seconds(30))) << app->log().toStdString();
    app->settle();
    shoot(QStringLiteral("meeting-2-records"));

    // Speak: switched on in the Settings tab, and Accessibility asked for there.
    const QRect settingsTab = app->waitForControl(QStringLiteral("Settings"));
    ASSERT_FALSE(settingsTab.isEmpty()) << app->log().toStdString();
    // The page logs the controls it shows each time it has been laid out anew.
    const auto laidOutSince = [&](qsizetype mark) {
        return runUntil([&] { return app->log().indexOf(QStringLiteral("control \""), mark) >= 0; }, std::chrono::seconds(10));
    };
    const qsizetype onSettings = app->log().size();
    ASSERT_TRUE(desktop->click(settingsTab.center()));
    ASSERT_TRUE(laidOutSince(onSettings)) << app->log().toStdString();
    app->settle();
    // Scrolls the settings with the wheel until the control shows; its place, or empty. A turn that
    // moves nothing has reached the page's end.
    const auto reveal = [&](const QString& name, qsizetype mark) {
        for (int turn = 0; turn < 40 && app->control(name, mark).isEmpty(); ++turn) {
            mark = app->log().size();
            desktop->click(QPoint(settingsTab.center().x() - 150, settingsTab.bottom() + 200), 5);
            if (!laidOutSince(mark))
                break;
            app->settle();
        }
        return app->control(name, mark);
    };
    const QRect enableSpeak = reveal(QStringLiteral("Enable Speak"), onSettings);
    ASSERT_FALSE(enableSpeak.isEmpty()) << app->log().toStdString();
    shoot(QStringLiteral("speak-0-settings"));
    // A check box takes clicks on its box and title only.
    ASSERT_TRUE(desktop->click(QPoint(enableSpeak.left() + 8, enableSpeak.center().y())));
    ASSERT_TRUE(runUntil([&] { return QSettings(config(), QSettings::IniFormat).value(QStringLiteral("kelvara.dictation.enabled")).toBool(); }))
        << "Speak was not switched on\n" << app->log().toStdString();
    const QRect request = reveal(QStringLiteral("Request Access"), onSettings);
    ASSERT_FALSE(request.isEmpty()) << app->log().toStdString();
    ASSERT_TRUE(desktop->click(request.center()));
    // The accessibility bus is on now.
    const auto accessibilityOn = [] {
        QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
        return !reply.arguments().isEmpty() && reply.arguments().first().value<QDBusVariant>().variant().toBool();
    };
    EXPECT_TRUE(runUntil(accessibilityOn));
    app->settle();
    shoot(QStringLiteral("speak-1-settings"));
    ASSERT_TRUE(desktop->key(QStringLiteral("Escape")));

    // Another application's text field has the focus; the Speak shortcut is held while the user speaks.
    TargetProgram field;
    ASSERT_TRUE(field.waitReady());
    const auto dictated = Spoken::say(QStringLiteral("Please send the budget report to the finance team."), 48000);
    Wav::writeSys(dir + QStringLiteral("/speak.wav"), dictated);
    const int listening = int(app->log().count(QStringLiteral("Speak: listening")));
    ASSERT_TRUE(desktop->keyDown(QStringLiteral("ctrl")));
    ASSERT_TRUE(desktop->keyDown(QStringLiteral("alt")));
    // The keys reach a busy program late, and its microphone opens after that.
    ASSERT_TRUE(app->waitFor(QStringLiteral("Speak: listening"), listening + 1)) << app->log().toStdString();
    PulseContext pulse;
    ASSERT_TRUE(runUntil([&] { return recordingTheMicrophone(pulse, app->process().processId()); }, std::chrono::seconds(30)))
        << app->log().toStdString();
    playHeard(dir + QStringLiteral("/speak.wav"), server.micSink, dictated);
    shoot(QStringLiteral("speak-2-listening"));
    ASSERT_TRUE(desktop->keyUp(QStringLiteral("alt")));
    ASSERT_TRUE(desktop->keyUp(QStringLiteral("ctrl")));
    // Key words, not an exact transcript: the recogniser misses a word now and then.
    const auto inserted = [&] {
        const QString text = field.lines().filter(QStringLiteral("TEXT:")).join(' ').toLower();
        int found = 0;
        for (const char* word : {"budget", "report", "finance", "team"})
            found += text.contains(QLatin1String(word));
        return found >= 2;
    };
    EXPECT_TRUE(runUntil(inserted, std::chrono::seconds(60))) << field.lines().join('\n').toStdString() << "\n"
                                                              << app->log().toStdString();
    shoot(QStringLiteral("speak-3-inserted"));
}

TEST_F(FirstRun, WithoutSystemAudioRestartOpensAFreshOnboardingInANewInstance)
{
    // No sound server answers: system audio cannot be captured.
    QProcessEnvironment silent = env;
    silent.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + makeTempDir(QStringLiteral("nopulse")) + QStringLiteral("/native"));
    const QString output = makeTempDir(QStringLiteral("out")) + QStringLiteral("/kelvara.out");
    auto app = std::make_unique<Kelvara>(*desktop, silent, output);
    press(*app, QStringLiteral("welcome"), QStringLiteral("Get Started"));
    press(*app, QStringLiteral("legal"), QStringLiteral("I understand"));
    press(*app, QStringLiteral("legal"), QStringLiteral("Continue"));
    ASSERT_TRUE(app->waitFor(QStringLiteral("onboarding modelDownload button"))) << app->log().toStdString();
    press(*app, QStringLiteral("modelDownload"), QStringLiteral("Continue"));
    press(*app, QStringLiteral("notifications"), QStringLiteral("Skip for now"));
    press(*app, QStringLiteral("browserExplain"), QStringLiteral("Skip, I'll start recordings manually"));
    ASSERT_TRUE(app->waitFor(QStringLiteral("onboarding done: microphone 1, system audio 0"))) << app->log().toStdString();
    press(*app, QStringLiteral("done"), QStringLiteral("Restart Kelvara"), QStringLiteral("restart-1-done"));

    // The old instance goes once the new one has started; the new one offers onboarding again.
    ASSERT_TRUE(app->waitForExit()) << app->log().toStdString();
    qint64 newPid = 0;
    // The new instance writes to the same output: a second start and a second welcome.
    ASSERT_TRUE(runUntil([&] {
        const QString log = app->log();
        return log.count(QStringLiteral("Tray icon shown")) >= 2 && log.count(QStringLiteral("onboarding welcome button")) >= 2;
    }, std::chrono::seconds(30))) << app->log().toStdString();
    ASSERT_TRUE(runUntil([&] {
        QProcess search;
        search.setProcessEnvironment(desktop->environment(QProcessEnvironment::systemEnvironment()));
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                 QStringLiteral("^Kelvara$"), QStringLiteral("getwindowpid")});
        search.waitForFinished(10000);
        newPid = QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n')).first().trimmed().toLongLong();
        return newPid > 0;
    }, std::chrono::seconds(30))) << "no onboarding window after the restart\n" << stateLog().toStdString();
    EXPECT_NE(newPid, app->process().processId());
    runUntil([] { return false; }, std::chrono::milliseconds(800));
    shoot(QStringLiteral("restart-2-welcome-again"));
    EXPECT_FALSE(QSettings(config(), QSettings::IniFormat).value(QStringLiteral("onboarding.completed")).toBool());
    ::kill(pid_t(newPid), SIGTERM);
    runUntil([&] { return ::kill(pid_t(newPid), 0) != 0; }, std::chrono::seconds(10));
}
