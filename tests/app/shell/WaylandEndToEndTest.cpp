#include "AccessibleDriver.h"
#include "KelvaraProcess.h"
#include "LiveAudio.h"
#include "SpokenFixtures.h"
#include "StandInZoom.h"
#include "WaylandDesktop.h"
#include "WavFixtures.h"

#include "core/common/DefaultsStore.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/store/DatabaseManager.h"
#include "core/store/DatabaseQueue.h"
#include "core/store/Meeting.h"
#include "core/store/Transcript.h"
#include "platform/audio/PulseContext.h"
#include "support/NotificationServerProcess.h"
#include "support/StandInProcess.h"
#include "support/TestSupport.h"

#include "core/notices/NoticePlacement.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QString artifact(const QString& name) { return artifactPath(QStringLiteral(KELVARA_E2E_ARTIFACTS), name); }

// Kelvara on a Wayland desktop with no X server: the private bus, the test sound server, a
// notification server, and the shortcut portal when the desktop has one.
struct OnWayland : ::testing::Test {
    LiveServer server = liveServer();
    std::unique_ptr<WaylandDesktop> desktop;
    NotificationServerProcess notificationServer;
    StandInProcess portal;
    QProcessEnvironment env;
    QString home;

    void SetUp() override
    {
        KELVARA_REQUIRE_LIVE_SERVER(server);
        desktop = std::make_unique<WaylandDesktop>(input());
        if (!desktop->error().isEmpty()) {
            if (inCI())
                FAIL() << desktop->error().toStdString();
            GTEST_SKIP() << desktop->error().toStdString();
        }
        if (notificationServerRuns()) {
            ASSERT_TRUE(notificationServer.start(QStringLiteral(KELVARA_FAKE_NOTIFICATION_SERVER), desktop->busAddress()));
        }
        home = makeTempDir(QStringLiteral("home"));
        env = withHome(desktop->environment(QProcessEnvironment::systemEnvironment()), home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("com.kelvara.MenuBarContentView.debug=true;com.kelvara.TranscriptionView.debug=true;"
                                  "com.kelvara.NotesView.debug=true;com.kelvara.OnboardingView.layout.debug=true"));
        // This process reaches the program's accessibility objects over the desktop's bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().toUtf8());
        qunsetenv("DISPLAY");
    }

    virtual bool notificationServerRuns() const { return true; }
    virtual WaylandDesktop::Input input() const { return WaylandDesktop::Input::none; }

    QString config() const { return home + QStringLiteral("/config/Kelvara/Kelvara.conf"); }

    // Speak switched on in toggle mode with a shortcut that has a key (a portal binds keys, not
    // modifiers held alone); with done, onboarding was finished on an earlier start.
    void seed(bool onboardingDone)
    {
        DefaultsStore defaults(config());
        DictationSettingsStore store(defaults);
        DictationSettings settings = DictationSettings::defaultSettings();
        settings.isEnabled = true;
        settings.activationMode = DictationActivationMode::toggle;
        settings.hotkey = DictationHotkey(QStringLiteral("s"), {DictationHotkeyModifier::control, DictationHotkeyModifier::shift});
        store.save(settings);
        // Through the same store: it writes the whole file, so a second writer's keys would be lost.
        if (onboardingDone) {
            defaults.setBool(QStringLiteral("onboarding.completed"), true);
            defaults.setBool(QStringLiteral("legal.acknowledged"), true);
        }
    }

    // A call on the desktop's bus, over a connection of this test's own: the process's session bus
    // may be an earlier test's.
    QDBusMessage callOnDesktopBus(const QDBusMessage& call)
    {
        QDBusMessage reply;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(desktop->busAddress(), QStringLiteral("wayland-test"));
            reply = bus.call(call, QDBus::Block, 5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("wayland-test"));
        return reply;
    }

    // What the Settings' "Request Access" does: the accessibility bus switched on.
    void enableAccessibility()
    {
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        const QDBusMessage reply = callOnDesktopBus(set);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // The user presses action of notification id on the desktop.
    void pressInNotification(uint id, const QString& action)
    {
        QDBusMessage invoke = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QStringLiteral("TestInvoke"));
        invoke << id << action;
        const QDBusMessage reply = callOnDesktopBus(invoke);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    void shoot(const QString& name)
    {
        const QString path = artifact(name + QStringLiteral(".png"));
        EXPECT_TRUE(desktop->screenshot(path)) << "no screenshot " << path.toStdString();
    }

    static std::string why(Kelvara& app, const AccessibleDriver& driver)
    {
        return (app.log() + QStringLiteral("\nshowing: ") + driver.names().join(QStringLiteral(" | "))).toStdString();
    }

    // Zoom joins a call (it stays in it while zoom lives); returns once Kelvara offers to record it.
    void joinACall(Kelvara& app, std::unique_ptr<StandInZoom>& zoom)
    {
        zoom = std::make_unique<StandInZoom>(env);
        ASSERT_TRUE(zoom->inCall()) << "the stand-in Zoom did not start recording";
        ASSERT_TRUE(app.waitFor(QStringLiteral("Offering to record: Zoom"))) << app.log().toStdString();
    }

    // Kelvara has started with no tray to take its icon: the popover is a window.
    void startWithoutATray(Kelvara& app)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("No tray host: the popover opens as a window"))) << app.log().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
        // Long enough for a look or two at the bus with no tray there.
        app.settle();
    }

    // The tray has taken the icon up: a click on it opens the popover from the icon (screenshot shot).
    void expectTheIconInTheTray(Kelvara& app, StandInProcess& tray, const QString& shot)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("A tray host appeared"))) << app.log().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
        ASSERT_TRUE(tray.waitFor(QStringLiteral("item "))) << tray.lines().join('\n').toStdString();

        const qsizetype shown = app.log().count(QStringLiteral("Popover shown"));
        ASSERT_TRUE(tray.command(QStringLiteral("activate")));
        ASSERT_TRUE(runUntil([&] { return app.log().count(QStringLiteral("Popover shown")) > shown; })) << app.log().toStdString();
        app.settle();
        shoot(shot);
        // The popup from the icon has no header menu: the tray's own menu has taken it over. Looked
        // for only among the controls the popup has laid out (its record button among them).
        const qsizetype popup = app.log().lastIndexOf(QStringLiteral("Popover shown"));
        ASSERT_FALSE(app.waitForControl(QStringLiteral("Start Listening"), popup).isEmpty()) << app.log().toStdString();
        EXPECT_TRUE(app.control(QStringLiteral("More"), popup).isEmpty()) << app.log().toStdString();
    }

    // The body of the latest notification with title, or none.
    std::optional<QString> notifiedBody(const QString& title) const
    {
        const QStringList lines = notificationServer.lines();
        std::optional<QString> body;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(QStringLiteral("notify ")) || !lines[i].endsWith(QLatin1Char(' ') + title))
                continue;
            for (qsizetype j = i + 1; j < lines.size(); ++j) {
                if (lines[j].startsWith(QStringLiteral("body "))) {
                    body = lines[j].section(QLatin1Char(' '), 2);
                    break;
                }
            }
        }
        return body;
    }
};

// The desktop with a keyboard and pointer, where the other applications have a clipboard; one of
// them copied the user's own draft before Kelvara, in the background, copies anything.
struct OnWaylandWithAClipboard : OnWayland {
    const QString draft = QStringLiteral("my own draft for the chat");

    WaylandDesktop::Input input() const override { return WaylandDesktop::Input::keyboard; }

    void SetUp() override
    {
        OnWayland::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(desktop->copyInAnotherApplication(draft)) << "wl-copy did not take the clipboard";
    }

    // Where weston shows Kelvara's window (the popover, with no tray to take it).
    QRect kelvaraWindow(Kelvara& app) const
    {
        const qint64 pid = app.process().processId();
        QRect window;
        runUntil([&] {
            for (const auto& view : desktop->views()) {
                if (view.pid == pid && view.role == QLatin1String("xdg_toplevel") && !view.rect.isEmpty())
                    window = view.rect;
            }
            return !window.isEmpty();
        });
        return window;
    }

    // Kelvara's windows without the title bar Qt draws itself, so that a control's place in the
    // window, as the accessibility bus gives it, is its place from the window's corner on the output.
    void withoutTitleBars() { env.insert(QStringLiteral("QT_WAYLAND_DISABLE_WINDOWDECORATION"), QStringLiteral("1")); }

    // One quick click of the user's (press and release at once) on a control of Kelvara's window
    // (started withoutTitleBars).
    void clickInKelvara(Kelvara& app, const AccessibleDriver& driver, const QString& control)
    {
        const QRect window = kelvaraWindow(app);
        ASSERT_FALSE(window.isEmpty()) << "Kelvara shows no window";
        const auto place = driver.placeInWindow(control);
        ASSERT_TRUE(place.has_value()) << why(app, driver);
        ASSERT_TRUE(desktop->click(window.topLeft() + place->center()));
    }

    // The user speaks a dictation with no text field to take it, through the desktop's shortcut
    // command (no input reaches Kelvara); returns once Kelvara has left it to the clipboard.
    void dictateWithNoField(Kelvara& app, const QString& sentence)
    {
        const auto command = [&](const char* argument) {
            Kelvara second(env, {QString::fromLatin1(argument)});
            EXPECT_TRUE(second.waitForExit()) << argument;
        };
        const QString dir = makeTempDir(QStringLiteral("speech"));
        const auto dictated = Spoken::say(sentence, 48000);
        Wav::writeSys(dir + QStringLiteral("/speak.wav"), dictated);
        const qsizetype left = app.log().count(QStringLiteral("left on clipboard"));
        command("--speak");
        ASSERT_TRUE(app.waitFor(QStringLiteral("Speak: listening"))) << app.log().toStdString();
        // Its microphone opens after that.
        PulseContext pulse;
        ASSERT_TRUE(runUntil([&] { return recordingTheMicrophone(pulse, app.process().processId()); }, std::chrono::seconds(30)))
            << app.log().toStdString();
        playHeard(dir + QStringLiteral("/speak.wav"), server.micSink, dictated);
        command("--speak");
        ASSERT_TRUE(runUntil([&] { return app.log().count(QStringLiteral("left on clipboard")) > left; }, std::chrono::seconds(90)))
            << app.log().toStdString();
    }

    // The latest notice about a dictation left to the clipboard: whether it says the text is on the
    // clipboard, or keeps it (none until one has come).
    std::optional<QString> dictationNotice() const
    {
        for (const QString& title : {QStringLiteral("Couldn't copy your text"), QStringLiteral("Couldn't insert your text")}) {
            if (const auto body = notifiedBody(title))
                return body;
        }
        return std::nullopt;
    }

    // Whether text holds at least two of the dictation's key words.
    static bool holdsTheDictation(const QString& text)
    {
        int found = 0;
        for (const char* word : {"budget", "report", "finance", "team"})
            found += text.toLower().contains(QLatin1String(word));
        return found >= 2;
    }
    static inline const QString dictation = QStringLiteral("Please send the budget report to the finance team.");
};

} // namespace

TEST_F(OnWayland, NativeStartOnboardingPortalShortcutsAndAMeeting)
{
    seed(false);
    enableAccessibility();
    // The desktop binds its own choice of trigger, and only once the test lets it answer.
    ASSERT_TRUE(portal.start(QStringLiteral(KELVARA_FAKE_SHORTCUT_PORTAL),
                             {QStringLiteral("--trigger"), QStringLiteral("Ctrl+Alt+S"), QStringLiteral("--answer-later")},
                             desktop->busAddress()));
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());

    // Both shortcuts are asked for, each under its own id and with what it does.
    ASSERT_TRUE(portal.waitFor(QStringLiteral("bind speak CTRL+SHIFT+s Speak"))) << portal.lines().join('\n').toStdString();
    ASSERT_TRUE(portal.waitFor(QStringLiteral("bind listen-pause "))) << portal.lines().join('\n').toStdString();

    // The desktop has not answered, yet the program is in use: the popover switches tabs and its
    // Settings say the shortcuts are being registered. (A popover shown during onboarding starts
    // onboarding afresh, so onboarding comes after.)
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << why(app, driver);
    ASSERT_TRUE(driver.shows(QStringLiteral("Registering the Speak shortcut with the desktop"))) << why(app, driver);
    EXPECT_TRUE(driver.shows(QStringLiteral("Registering the Listen shortcut with the desktop"))) << why(app, driver);
    EXPECT_FALSE(app.log().contains(QStringLiteral("The desktop bound")));
    app.settle();
    shoot(QStringLiteral("wayland-1-registering"));

    // The answer names the trigger the desktop chose; the row shows it.
    ASSERT_TRUE(portal.command(QStringLiteral("answer")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("The desktop bound speak to Ctrl+Alt+S"))) << app.log().toStdString();
    ASSERT_TRUE(driver.shows(QStringLiteral("Your desktop bound this shortcut to Ctrl+Alt+S."))) << why(app, driver);
    app.settle();
    shoot(QStringLiteral("wayland-2-bound"));

    // Onboarding, a press at a time; each waits for the step it leads to (a press lands a moment
    // after the action, as a click does).
    // A button that is not enabled yet ignores the press: it is pressed again until the step shows.
    const auto pressThenSee = [&](const QString& name, const QString& logged) {
        const QRegularExpression line(logged);
        const qsizetype before = app.log().count(line);
        return runUntil([&] {
            driver.press(name, std::chrono::seconds(2));
            return runUntil([&] { return app.log().count(line) > before; }, std::chrono::milliseconds(700));
        }, std::chrono::seconds(30));
    };
    ASSERT_TRUE(pressThenSee(QStringLiteral("Get Started"), QStringLiteral("onboarding legal button \"I understand\""))) << why(app, driver);
    ASSERT_TRUE(driver.press(QStringLiteral("I understand"))) << why(app, driver);
    ASSERT_TRUE(pressThenSee(QStringLiteral("Continue"), QStringLiteral("onboarding (permissions|modelDownload) button"))) << why(app, driver);
    // The permissions step moves on by itself once system audio has been checked.
    ASSERT_TRUE(app.waitFor(QStringLiteral("onboarding modelDownload button"))) << app.log().toStdString();
    app.settle();
    ASSERT_TRUE(pressThenSee(QStringLiteral("Continue"), QStringLiteral("onboarding notifications button"))) << why(app, driver);
    ASSERT_TRUE(pressThenSee(QStringLiteral("Enable Notifications"), QStringLiteral("onboarding browserExplain button"))) << why(app, driver);
    // Firefox does not run here, yet the question about it comes, and the answer is kept.
    ASSERT_TRUE(pressThenSee(QStringLiteral("Allow Browser Detection"), QStringLiteral("Asking about Firefox tab reading"))) << why(app, driver);
    ASSERT_TRUE(pressThenSee(QStringLiteral("Allow"), QStringLiteral("onboarding done button"))) << why(app, driver);
    EXPECT_TRUE(runUntil([&] {
        return QSettings(config(), QSettings::IniFormat).value(QStringLiteral("browserAutomation.firefoxSessionStore")).toBool();
    }));
    app.settle();
    shoot(QStringLiteral("wayland-3-onboarding-done"));
    ASSERT_TRUE(driver.press(QStringLiteral("Start Using Kelvara"))) << why(app, driver);
    ASSERT_TRUE(runUntil([&] { return QSettings(config(), QSettings::IniFormat).value(QStringLiteral("onboarding.completed")).toBool(); }));

    // The desktop's Activated runs Speak; the next one stops it.
    ASSERT_TRUE(portal.command(QStringLiteral("press speak")));
    ASSERT_TRUE(portal.command(QStringLiteral("release speak")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Speak: listening"))) << app.log().toStdString();
    app.settle();
    shoot(QStringLiteral("wayland-4-speak-listening"));
    const qsizetype idle = app.log().count(QStringLiteral("Speak: idle"));
    ASSERT_TRUE(portal.command(QStringLiteral("press speak")));
    ASSERT_TRUE(portal.command(QStringLiteral("release speak")));
    // The session ends (nothing was said, so nothing is inserted) and Speak is idle again.
    ASSERT_TRUE(runUntil([&] { return app.log().count(QStringLiteral("Speak: idle")) > idle; }, std::chrono::seconds(60)))
        << app.log().toStdString();

    // A meeting, recorded from the popover and found in Records.
    ASSERT_TRUE(driver.press(QStringLiteral("Listen"))) << why(app, driver);
    ASSERT_TRUE(driver.press(QStringLiteral("Start Listening"))) << why(app, driver);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    const QString dir = makeTempDir(QStringLiteral("speech"));
    const auto meSaid = Spoken::say(QStringLiteral("Good morning everyone. Today we review the budget for the new project."), 48000);
    const auto themSaid = Spoken::say(QStringLiteral("Thank you. The budget looks fine and the schedule is on track."), 48000);
    Wav::writeSys(dir + QStringLiteral("/me.wav"), meSaid);
    Wav::writeSys(dir + QStringLiteral("/them.wav"), themSaid);
    playHeard(dir + QStringLiteral("/me.wav"), server.micSink, meSaid);
    shoot(QStringLiteral("wayland-5-recording"));
    playHeard(dir + QStringLiteral("/them.wav"), server.systemSink, themSaid);
    ASSERT_TRUE(driver.press(QStringLiteral("Stop & Transcribe"))) << why(app, driver);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording ended"))) << app.log().toStdString();
    ASSERT_TRUE(runUntil([&] { return app.log().contains(QStringLiteral("Notice: Transcription Complete")); }, std::chrono::seconds(180)))
        << app.log().toStdString();
    // A window of its own would take the keyboard focus here: the notice goes to the desktop instead.
    EXPECT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 KELVARA_NOTICE Transcription Complete")))
        << notificationServer.lines().join('\n').toStdString();
    static const QRegularExpression rowsShown(QStringLiteral("transcript shown: \\d+ rows, [1-9]\\d* Me, [1-9]\\d* Them"));
    EXPECT_TRUE(runUntil([&] { return rowsShown.match(app.log()).hasMatch(); }, std::chrono::seconds(30))) << app.log().toStdString();
    EXPECT_TRUE(driver.shows(QStringLiteral("budget"))) << why(app, driver);
    app.settle();
    shoot(QStringLiteral("wayland-6-records"));
    EXPECT_FALSE(app.log().contains(QStringLiteral("xcb")));
}

TEST_F(OnWayland, WithoutAPortalTheCommandsStartAndStopSpeak)
{
    seed(true);
    enableAccessibility();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());

    // The rows say why nothing is registered and what to bind instead.
    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << why(app, driver);
    ASSERT_TRUE(driver.shows(QStringLiteral("bind the command \"kelvara --speak\""))) << why(app, driver);
    ASSERT_TRUE(driver.shows(QStringLiteral("\"kelvara --pause\""))) << why(app, driver);
    app.settle();
    shoot(QStringLiteral("wayland-7-no-portal"));

    // What a custom shortcut of the desktop runs: a second kelvara that hands the word over and goes.
    const auto command = [&](const char* argument) {
        Kelvara second(env, {QString::fromLatin1(argument)});
        EXPECT_TRUE(second.waitForExit()) << argument;
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit) << argument;
        EXPECT_EQ(second.process().exitCode(), 0) << argument << second.log().toStdString();
    };
    command("--speak");
    ASSERT_TRUE(app.waitFor(QStringLiteral("Speak: listening"))) << app.log().toStdString();
    app.settle();
    shoot(QStringLiteral("wayland-8-command-listening"));
    const qsizetype idle = app.log().count(QStringLiteral("Speak: idle"));
    command("--speak");
    ASSERT_TRUE(runUntil([&] { return app.log().count(QStringLiteral("Speak: idle")) > idle; }, std::chrono::seconds(60)))
        << app.log().toStdString();
    EXPECT_EQ(app.log().count(QStringLiteral("Speak command received")), 2);
    // The second process never started a program of its own.
    EXPECT_EQ(app.log().count(QStringLiteral("Qt platform:")), 1);
}

TEST_F(OnWayland, ADetectedCallIsOfferedByTheNotificationServerAndItsStartRecords)
{
    seed(true);
    enableAccessibility();
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               env.value(QStringLiteral("QT_LOGGING_RULES")) + QStringLiteral(";com.kelvara.MeetingAlertView.layout.debug=true"));
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());

    std::unique_ptr<StandInZoom> zoom;
    ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));

    // The offer is the desktop's notification, with both of the panel's buttons and its 30 s.
    const auto serverSaid = [&] { return notificationServer.lines().join('\n').toStdString(); };
    ASSERT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 KELVARA_MEETING_OFFER Zoom meeting detected"))) << serverSaid();
    EXPECT_TRUE(notificationServer.waitFor(QStringLiteral("expire 30000 KELVARA_MEETING_OFFER"))) << serverSaid();
    static const QRegularExpression offered(
        QStringLiteral("^actions (\\d+) default=\\|COPY_NOTICE_AND_START=Copy Consent Notice & Start\\|START=Start$"));
    uint id = 0;
    for (const QString& line : notificationServer.lines()) {
        if (const auto match = offered.match(line); match.hasMatch())
            id = match.captured(1).toUInt();
    }
    ASSERT_NE(id, 0u) << serverSaid();
    // The panel rings as it opens; the notification asks the desktop for a sound in its place.
    EXPECT_TRUE(notificationServer.waitFor(QStringLiteral("sound message-new-instant %1").arg(id))) << serverSaid();
    app.settle();
    shoot(QStringLiteral("wayland-9-call-offered"));

    // No window of ours opened for it, so none took the keyboard focus.
    EXPECT_FALSE(driver.shows(QStringLiteral("meeting detected"), std::chrono::seconds(2))) << why(app, driver);
    EXPECT_FALSE(app.log().contains(QStringLiteral("control \"Copy Consent Notice & Start\""))) << app.log().toStdString();

    pressInNotification(id, QStringLiteral("START"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    // This server, as dunst, leaves a notification up after one of its actions: Kelvara takes the
    // answered offer down.
    EXPECT_TRUE(notificationServer.waitFor(QStringLiteral("close %1").arg(id))) << serverSaid();
    EXPECT_FALSE(app.log().contains(QStringLiteral("control \"Copy Consent Notice & Start\""))) << app.log().toStdString();
    EXPECT_FALSE(driver.shows(QStringLiteral("meeting detected"), std::chrono::seconds(1))) << why(app, driver);

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

// Here the application in front cannot be known: a chat application left open and idle since
// before Kelvara started (with the lower pid) hides no call in another one. The call is offered,
// and once recorded it is followed by its own application's capture to its end.
TEST_F(OnWayland, ACallBehindAnIdleChatApplicationIsOfferedAndFollowedToItsEnd)
{
    QProcess idleSlack;
    const QString slack = makeTempDir(QStringLiteral("idle")) + QStringLiteral("/slack");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), slack));
    idleSlack.start(slack, {QStringLiteral("600")});
    ASSERT_TRUE(idleSlack.waitForStarted());
    seed(true);
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();

    std::unique_ptr<StandInZoom> zoom;
    ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
    EXPECT_FALSE(app.log().contains(QStringLiteral("Offering to record: Slack"))) << app.log().toStdString();

    const auto serverSaid = [&] { return notificationServer.lines().join('\n').toStdString(); };
    ASSERT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 KELVARA_MEETING_OFFER Zoom meeting detected"))) << serverSaid();
    static const QRegularExpression offered(QStringLiteral("^actions (\\d+) .*\\|START=Start$"));
    uint id = 0;
    ASSERT_TRUE(runUntil([&] {
        for (const QString& line : notificationServer.lines()) {
            if (const auto match = offered.match(line); match.hasMatch())
                id = match.captured(1).toUInt();
        }
        return id != 0;
    })) << serverSaid();
    pressInNotification(id, QStringLiteral("START"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();

    zoom->endCall();
    EXPECT_TRUE(runUntil([&] { return app.log().contains(QStringLiteral("Call may have ended: Zoom stopped using the microphone")); },
                         std::chrono::seconds(40)))
        << app.log().toStdString();

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
    stopProcess(idleSlack);
}

namespace {

// A desktop with a keyboard (so a window of ours has the focus) and no notification server: the
// call offer falls back to a window of our own, a popup of the focused Kelvara window.
struct OnWaylandWithoutNotificationServer : OnWayland {
    StandInProcess tray;

    bool notificationServerRuns() const override { return false; }
    WaylandDesktop::Input input() const override { return WaylandDesktop::Input::keyboard; }

    static std::string described(const QList<WaylandDesktop::View>& views)
    {
        QStringList lines;
        for (const auto& view : views)
            lines << QStringLiteral("%1 pid %2 at %3,%4 %5x%6: %7")
                         .arg(view.role).arg(view.pid).arg(view.rect.x()).arg(view.rect.y())
                         .arg(view.rect.width()).arg(view.rect.height()).arg(view.text);
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    // The offer as weston placed it: wholly on the output, whereas the window it belongs to lies
    // well away from the output's origin (where the screen's corner and the window's part ways).
    // placed, when given, gets where it lies on the output.
    void expectOfferOnScreen(Kelvara& app, QRect* placed = nullptr)
    {
        const qint64 pid = app.process().processId();
        QList<WaylandDesktop::View> views;
        std::optional<WaylandDesktop::View> popup, window;
        const bool shown = runUntil([&] {
            views = desktop->views();
            popup.reset();
            window.reset();
            // A popup is listed as soon as it exists; it has its place once it has a buffer.
            for (const auto& view : views) {
                if (view.pid == pid && view.role == QLatin1String("xdg_popup") && !view.rect.isEmpty())
                    popup = view;
                else if (view.pid == pid && view.role == QLatin1String("xdg_toplevel") && !window)
                    window = view;
            }
            return popup.has_value() && window.has_value();
        });
        ASSERT_TRUE(shown) << described(views) << app.log().toStdString();
        EXPECT_GT(window->rect.x(), NoticePlacement::rightInset) << described(views);
        EXPECT_TRUE(WaylandDesktop::output().contains(popup->rect)) << described(views);
        EXPECT_TRUE(popup->rect.intersects(window->rect)) << "over the window it belongs to\n" << described(views);
        if (placed)
            *placed = popup->rect;
    }

    // A panel's tray on the desktop before Kelvara starts (onboarding done, the accessibility bus on).
    void startWithATray()
    {
        seed(true);
        enableAccessibility();
        ASSERT_TRUE(tray.start(QStringLiteral(KELVARA_FAKE_TRAY), {}, desktop->busAddress()));
    }

    // Opens the popover from Kelvara's icon in that tray, as a click on the icon does.
    void openThePopoverFromTheTray(Kelvara& app)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
        ASSERT_TRUE(tray.waitFor(QStringLiteral("item "))) << tray.lines().join('\n').toStdString();
        // A call that starts before the sound server is followed would go unnoticed.
        ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
        ASSERT_TRUE(tray.command(QStringLiteral("activate")));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    }

    // Zoom joins a call; the offer shows wholly on screen (screenshot shot) and its Start records.
    void joinACallAndStartFromTheOffer(Kelvara& app, AccessibleDriver& driver, const QString& shot)
    {
        std::unique_ptr<StandInZoom> zoom;
        ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
        expectOfferOnScreen(app);
        app.settle();
        shoot(shot);

        ASSERT_TRUE(driver.press(QStringLiteral("Start"))) << why(app, driver);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit());
    }
};

} // namespace

// The popover is a window of its own while no tray takes it; the offer opens over it, on screen.
TEST_F(OnWaylandWithoutNotificationServer, TheOfferOverTheKelvaraWindowIsWhollyOnScreen)
{
    seed(true);
    enableAccessibility();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("No tray host: the popover opens as a window"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());

    joinACallAndStartFromTheOffer(app, driver, QStringLiteral("wayland-10-offer-over-window"));
}

// With a tray the popover opens from its icon; the offer that comes while it has the focus opens
// over it, on screen.
TEST_F(OnWaylandWithoutNotificationServer, TheOfferOverTheTrayPopoverIsWhollyOnScreen)
{
    ASSERT_NO_FATAL_FAILURE(startWithATray());
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(openThePopoverFromTheTray(app));
    AccessibleDriver driver(app.process().processId());

    joinACallAndStartFromTheOffer(app, driver, QStringLiteral("wayland-11-offer-over-tray-popover"));
}

namespace {
// A button of the offer, clicked with the pointer.
struct ClickOnTheOfferOverTheTrayPopover : OnWaylandWithoutNotificationServer, ::testing::WithParamInterface<const char*> {};
} // namespace

// The offer over the open tray popover takes the pointer's click itself (weston hands it to the
// offer's own surface): the recording starts, and nothing under the offer is pressed.
TEST_P(ClickOnTheOfferOverTheTrayPopover, StartsTheRecording)
{
    ASSERT_NO_FATAL_FAILURE(startWithATray());
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(openThePopoverFromTheTray(app));
    std::unique_ptr<StandInZoom> zoom;
    ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
    QRect offer;
    ASSERT_NO_FATAL_FAILURE(expectOfferOnScreen(app, &offer));

    // The button keeps its offset from the panel's corner wherever weston put the panel.
    const QString button = QString::fromUtf8(GetParam());
    ASSERT_TRUE(app.waitFor(QStringLiteral("control \"%1\" at").arg(button))) << app.log().toStdString();
    static const QRegularExpression panelLine(QStringLiteral("panel at (-?\\d+),(-?\\d+) "));
    QPoint panel;
    for (auto it = panelLine.globalMatch(app.log()); it.hasNext();) {
        const auto match = it.next();
        panel = QPoint(match.captured(1).toInt(), match.captured(2).toInt());
    }
    const QRect control = app.control(button);
    ASSERT_FALSE(control.isEmpty()) << app.log().toStdString();
    const QPoint at = offer.topLeft() + control.center() - panel;
    ASSERT_TRUE(offer.contains(at)) << at.x() << "," << at.y() << app.log().toStdString();
    app.settle();

    ASSERT_TRUE(desktop->click(at));
    EXPECT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    // The popover under the offer kept its Listen tab (no tab of it took the click), which now
    // shows the recording.
    AccessibleDriver driver(app.process().processId());
    EXPECT_TRUE(driver.shows(QStringLiteral("Stop & Transcribe"))) << why(app, driver);
    app.settle();
    shoot(QStringLiteral("wayland-16-offer-clicked-over-tray-popover"));

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

INSTANTIATE_TEST_SUITE_P(EachWayToStart, ClickOnTheOfferOverTheTrayPopover,
                         ::testing::Values("Start", "Copy Consent Notice & Start"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Start" ? std::string("Start") : std::string("CopyConsentNoticeAndStart");
                         });

// A notice over the open tray popover takes the pointer's click on its Dismiss itself: it goes at
// once (long before its own 8 s), and the popover's Settings tab under it is left as it was.
TEST_F(OnWaylandWithoutNotificationServer, ANoticeOverTheTrayPopoverGoesByItsDismiss)
{
    ASSERT_NO_FATAL_FAILURE(startWithATray());
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(openThePopoverFromTheTray(app));
    AccessibleDriver driver(app.process().processId());
    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << why(app, driver);
    const QString title = QStringLiteral("Updates come from your package manager");
    ASSERT_TRUE(driver.press(QStringLiteral("Check for Updates…"))) << why(app, driver);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: ") + title)) << app.log().toStdString();
    // The notice is a popup of the popover, placed by weston as the offer is.
    QRect notice;
    ASSERT_NO_FATAL_FAILURE(expectOfferOnScreen(app, &notice));
    const QRect dismiss = driver.placeInWindow(QStringLiteral("Dismiss"), title).value_or(QRect());
    ASSERT_FALSE(dismiss.isEmpty()) << why(app, driver);
    const QPoint at = notice.topLeft() + dismiss.center();
    ASSERT_TRUE(notice.contains(at)) << at.x() << "," << at.y();
    app.settle();
    shoot(QStringLiteral("wayland-19-notice-over-tray-popover"));

    ASSERT_TRUE(desktop->click(at));
    const qint64 pid = app.process().processId();
    const auto noticeShown = [&] {
        const auto views = desktop->views();
        return std::any_of(views.begin(), views.end(), [&](const WaylandDesktop::View& view) {
            return view.pid == pid && view.role == QLatin1String("xdg_popup");
        });
    };
    EXPECT_TRUE(runUntil([&] { return !noticeShown(); }, std::chrono::seconds(3))) << described(desktop->views());
    EXPECT_TRUE(driver.shows(QStringLiteral("Check for Updates…"))) << why(app, driver);
    app.settle();
    shoot(QStringLiteral("wayland-20-notice-dismissed-over-tray-popover"));

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

// Without a notification server the offer and a notice that comes while it shows both open over
// the popover: the notice below the offer, neither covering the other, and the offer's Start works.
TEST_F(OnWaylandWithoutNotificationServer, ANoticeWhileTheOfferShowsOpensBelowIt)
{
    ASSERT_NO_FATAL_FAILURE(startWithATray());
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(openThePopoverFromTheTray(app));
    AccessibleDriver driver(app.process().processId());
    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << why(app, driver);
    std::unique_ptr<StandInZoom> zoom;
    ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
    ASSERT_NO_FATAL_FAILURE(expectOfferOnScreen(app));

    const QString title = QStringLiteral("Updates come from your package manager");
    ASSERT_TRUE(driver.press(QStringLiteral("Check for Updates…"))) << why(app, driver);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: ") + title)) << app.log().toStdString();
    const qint64 pid = app.process().processId();
    QList<WaylandDesktop::View> views;
    std::vector<QRect> cards;
    // Both popups placed (each has its place once it has a buffer).
    const bool placed = runUntil([&] {
        views = desktop->views();
        cards.clear();
        for (const auto& view : views)
            if (view.pid == pid && view.role == QLatin1String("xdg_popup") && !view.rect.isEmpty())
                cards.push_back(view.rect);
        return cards.size() == 2;
    });
    ASSERT_TRUE(placed) << described(views);
    // A popup's rectangle holds its shadow: the cards themselves lie inside by its margins.
    const QMargins shadow(12, 8, 12, 16);
    const QRect first = cards[0].marginsRemoved(shadow);
    const QRect second = cards[1].marginsRemoved(shadow);
    EXPECT_FALSE(first.intersects(second)) << described(views);
    EXPECT_FALSE(cards[0].intersects(second) || cards[1].intersects(first)) << "a shadow over a card\n" << described(views);
    for (const QRect& card : cards)
        EXPECT_TRUE(WaylandDesktop::output().contains(card)) << described(views);
    app.settle();
    shoot(QStringLiteral("wayland-21-notice-below-the-offer"));

    ASSERT_TRUE(driver.press(QStringLiteral("Start"))) << why(app, driver);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

// A panel whose tray comes up after Kelvara (its StatusNotifierWatcher takes the name on the bus):
// the icon goes there, and a click on it opens the popover.
TEST_F(OnWayland, ATrayHostStartedLaterGetsTheIcon)
{
    seed(true);
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(startWithoutATray(app));

    StandInProcess tray;
    ASSERT_TRUE(tray.start(QStringLiteral(KELVARA_FAKE_TRAY), {}, desktop->busAddress()));
    expectTheIconInTheTray(app, tray, QStringLiteral("wayland-12-late-tray-popover"));
}

namespace {
// When the panel's host registers with its watcher: a moment after the watcher took its name and
// was first asked about a host.
struct LateHost {
    const char* name;
    int afterMs;
};
void PrintTo(const LateHost& host, std::ostream* out) { *out << host.afterMs << " ms"; }
struct ATrayHostRegisteringLate : OnWayland, ::testing::WithParamInterface<LateHost> {};
} // namespace

// The watcher's name alone is no tray yet; the icon goes to the tray once its host has registered.
TEST_P(ATrayHostRegisteringLate, GetsTheIcon)
{
    seed(true);
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(startWithoutATray(app));

    StandInProcess tray;
    ASSERT_TRUE(tray.start(QStringLiteral(KELVARA_FAKE_TRAY), {QStringLiteral("--host-after"), QString::number(GetParam().afterMs)},
                           desktop->busAddress()));
    expectTheIconInTheTray(app, tray, QStringLiteral("wayland-17-late-host-%1-popover").arg(GetParam().afterMs));
}

INSTANTIATE_TEST_SUITE_P(AfterItsWatcher, ATrayHostRegisteringLate,
                         ::testing::Values(LateHost{"ATenthOfASecondLater", 100}, LateHost{"ASecondLater", 1000}),
                         [](const ::testing::TestParamInfo<LateHost>& info) { return std::string(info.param.name); });

// The panel's watcher is already on the bus when Kelvara starts, its host not yet: Kelvara opens as
// a window, and takes the tray once the host registers.
TEST_F(OnWayland, AWatcherWhoseHostRegistersAfterKelvaraStartedGetsTheIcon)
{
    seed(true);
    StandInProcess tray;
    ASSERT_TRUE(tray.start(QStringLiteral(KELVARA_FAKE_TRAY), {QStringLiteral("--host-later")}, desktop->busAddress()));
    Kelvara app(env, {});
    ASSERT_NO_FATAL_FAILURE(startWithoutATray(app));

    ASSERT_TRUE(tray.command(QStringLiteral("register-host")));
    expectTheIconInTheTray(app, tray, QStringLiteral("wayland-18-host-after-start-popover"));
}

// The compositor takes a selection only from a client with the focus and a recent input serial:
// "Copy Consent Notice & Start" answered in the desktop's notification copies from the background.
// Either the notice is on the clipboard, or the user is told it is not and gets a Copy that works.
TEST_F(OnWaylandWithAClipboard, ACopyOfTheConsentNoticeTheDesktopRefusedIsToldAndOffered)
{
    seed(true);
    enableAccessibility();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());

    std::unique_ptr<StandInZoom> zoom;
    ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
    const auto serverSaid = [&] { return notificationServer.lines().join('\n').toStdString(); };
    ASSERT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 KELVARA_MEETING_OFFER Zoom meeting detected")))
        << serverSaid() << app.log().toStdString();
    pressInNotification(1, QStringLiteral("COPY_NOTICE_AND_START"));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();

    const QString notice = QStringLiteral("This meeting is being transcribed locally with Kelvara");
    const QString notCopied = QStringLiteral("Couldn't copy the consent notice");
    // Asked only once Kelvara has decided: a paste in another application takes the focus.
    runUntil([&] { return notifiedBody(notCopied).has_value(); }, std::chrono::seconds(10));
    const QString held = desktop->pasteInAnotherApplication();
    app.settle();
    shoot(QStringLiteral("wayland-13-consent-not-copied"));
    if (held.startsWith(notice)) {
        EXPECT_FALSE(notifiedBody(notCopied).has_value()) << serverSaid();
        return;
    }
    EXPECT_EQ(held, draft);
    const auto body = notifiedBody(notCopied);
    ASSERT_TRUE(body.has_value()) << "the clipboard kept the draft and nobody was told\n" << serverSaid() << app.log().toStdString();
    EXPECT_FALSE(body->contains(QStringLiteral("on the clipboard.")));
    const auto actions = notificationServer.lines().filter(QStringLiteral("=Copy"));
    ASSERT_FALSE(actions.isEmpty()) << serverSaid();
    const uint id = actions.last().section(QLatin1Char(' '), 1, 1).toUInt();

    // Copy in the notification brings the notice up in a window of Kelvara's, whose Copy has the focus.
    pressInNotification(id, QStringLiteral("PRIMARY"));
    ASSERT_TRUE(driver.shows(notCopied)) << why(app, driver);
    EXPECT_TRUE(driver.shows(QStringLiteral("Copy"))) << why(app, driver);
    app.settle();
    shoot(QStringLiteral("wayland-14-consent-copy-window"));

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

namespace {

// A copy of the consent notice made through the accessibility bus, so that no input of its own
// reaches Kelvara: which window has the keyboard focus, and whether the pointer rests over Kelvara.
struct ConsentCopy {
    enum class Way { listenCopy, startListening, callOffer };
    const char* name;
    Way way;
    bool anotherApplicationInFront;
    bool pointerOverKelvara;
    // Kelvara, in front, copied the notice before, and nothing was copied since.
    bool copiedInFrontBefore = false;
};

void PrintTo(const ConsentCopy& copy, std::ostream* out) { *out << copy.name; }

struct OnWaylandAConsentCopy : OnWaylandWithAClipboard, ::testing::WithParamInterface<ConsentCopy> {
    // A point of area that lies outside every rect of others.
    static std::optional<QPoint> pointIn(const QRect& area, const QList<QRect>& others)
    {
        for (int y = area.top() + 40; y < area.bottom(); y += 40) {
            for (int x = area.left() + 40; x < area.right(); x += 40) {
                const QPoint at(x, y);
                if (std::none_of(others.begin(), others.end(), [&](const QRect& other) { return other.adjusted(-8, -8, 8, 8).contains(at); }))
                    return at;
            }
        }
        return std::nullopt;
    }
};

} // namespace

// Whatever Kelvara says of a copy of the consent notice, the clipboard bears out: another
// application pastes the notice after a copy told done, and its own draft after one told refused.
// weston takes a copy made on an input newer than the draft's, the pointer's coming over Kelvara's
// window among them, yet tells only the window with the keyboard focus; a notice Kelvara copied
// in front before is still what a paste gets.
TEST_P(OnWaylandAConsentCopy, IsToldAsTheClipboardHoldsIt)
{
    const ConsentCopy& c = GetParam();
    using Way = ConsentCopy::Way;
    seed(true);
    enableAccessibility();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    if (c.way == Way::callOffer) {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    }
    AccessibleDriver driver(app.process().processId());
    ASSERT_TRUE(driver.shows(QStringLiteral("Copy Consent Notice"))) << why(app, driver);
    app.settle();

    const qint64 pid = app.process().processId();
    QRect window;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& view : desktop->views()) {
            if (view.pid == pid && view.role == QLatin1String("xdg_toplevel") && !view.rect.isEmpty())
                window = view.rect;
        }
        return !window.isEmpty();
    })) << "Kelvara shows no window";
    QList<QRect> windows{window};
    const auto pointerOver = [&] {
        const auto over = pointIn(window, windows.mid(1));
        ASSERT_TRUE(over.has_value());
        ASSERT_TRUE(desktop->movePointer(*over));
        ASSERT_TRUE(runUntil([&] { return desktop->pointerOwner() == pid; }))
            << "the pointer never came over Kelvara at " << over->x() << "," << over->y() << "\n"
            << OnWaylandWithoutNotificationServer::described(desktop->views());
    };
    if (c.copiedInFrontBefore) {
        ASSERT_NO_FATAL_FAILURE(pointerOver());
        const qsizetype before = app.log().size();
        ASSERT_TRUE(driver.press(QStringLiteral("Copy Consent Notice"))) << why(app, driver);
        ASSERT_TRUE(runUntil([&] { return app.log().mid(before).contains(QStringLiteral("The consent notice is on the clipboard")); }))
            << app.log().mid(before).toStdString();
    }
    if (c.anotherApplicationInFront) {
        const QRect another = desktop->openAnotherApplication();
        ASSERT_FALSE(another.isEmpty()) << "the other application shows no window";
        windows << another;
    }
    // Below the panel, beside every window.
    const auto away = pointIn(WaylandDesktop::output().adjusted(0, 40, 0, 0), windows);
    ASSERT_TRUE(away.has_value());
    ASSERT_TRUE(desktop->movePointer(*away));
    ASSERT_TRUE(runUntil([&] { return desktop->pointerOwner() != pid; })) << "the pointer stays over Kelvara\n"
                                                                          << OnWaylandWithoutNotificationServer::described(desktop->views());
    // The draft is copied anew once the pointer has left Kelvara's window, so that only the pointer's
    // coming back gives Kelvara an input newer than the draft's. wl-copy takes the focus for a moment
    // and weston hands it back to no window of Kelvara's: with Kelvara in front, the draft copied
    // before Kelvara started stays, older than the pointer's coming over its window all the same.
    if (c.anotherApplicationInFront && !c.copiedInFrontBefore) {
        ASSERT_TRUE(desktop->copyInAnotherApplication(draft)) << "wl-copy did not take the clipboard";
    }
    if (c.pointerOverKelvara) {
        ASSERT_NO_FATAL_FAILURE(pointerOver());
    }

    const qsizetype mark = app.log().size();
    std::unique_ptr<StandInZoom> zoom;
    switch (c.way) {
    case Way::listenCopy:
        ASSERT_TRUE(driver.press(QStringLiteral("Copy Consent Notice"))) << why(app, driver);
        break;
    case Way::startListening:
        ASSERT_TRUE(driver.press(QStringLiteral("Start Listening"))) << why(app, driver);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
        break;
    case Way::callOffer:
        ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
        ASSERT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 KELVARA_MEETING_OFFER Zoom meeting detected")))
            << notificationServer.lines().join('\n').toStdString() << app.log().toStdString();
        pressInNotification(1, QStringLiteral("COPY_NOTICE_AND_START"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
        break;
    }
    const auto said = [&] { return app.log().mid(mark); };
    const QString notCopied = QStringLiteral("Couldn't copy the consent notice");
    // Asked only once Kelvara has decided: a paste in another application takes the focus.
    runUntil([&] { return notifiedBody(notCopied).has_value() || said().contains(QStringLiteral("The consent notice is on the clipboard")); },
             std::chrono::seconds(10));
    const QString held = desktop->pasteInAnotherApplication();
    const auto serverSaid = [&] { return notificationServer.lines().join('\n').toStdString(); };
    const auto toldCopied = [&] { return said().contains(QStringLiteral("control \"Copied ✓\"")); };
    app.settle();
    shoot(QStringLiteral("wayland-16-consent-copy-%1").arg(QString::fromLatin1(c.name)));

    const QString notice = QStringLiteral("This meeting is being transcribed locally with Kelvara");
    if (held.startsWith(notice)) {
        EXPECT_FALSE(notifiedBody(notCopied).has_value()) << "the notice is on the clipboard, yet Kelvara says it is not\n" << serverSaid();
        if (c.way == Way::listenCopy) {
            // Told once the popover has laid the button out anew.
            EXPECT_TRUE(runUntil(toldCopied, std::chrono::seconds(30))) << said().toStdString();
        }
    } else {
        EXPECT_EQ(held, draft);
        const auto body = notifiedBody(notCopied);
        ASSERT_TRUE(body.has_value()) << "the clipboard kept the draft and nobody was told\n" << serverSaid() << said().toStdString();
        EXPECT_EQ(body->startsWith(QStringLiteral("Recording has started")), c.way != Way::listenCopy) << body->toStdString();
        if (c.way == Way::startListening) {
            EXPECT_FALSE(driver.shows(QStringLiteral("Consent notice copied"), std::chrono::seconds(1))) << why(app, driver);
        }
        // The notification's Copy brings the notice up in a window of Kelvara's, which takes the
        // keyboard focus: a click on its Copy copies, and Kelvara hears so.
        const auto actions = notificationServer.lines().filter(QStringLiteral("PRIMARY=Copy"));
        ASSERT_FALSE(actions.isEmpty()) << serverSaid();
        pressInNotification(actions.last().section(QLatin1Char(' '), 1, 1).toUInt(), QStringLiteral("PRIMARY"));
        const auto copy = driver.placeInWindow(QStringLiteral("Copy"));
        ASSERT_TRUE(copy.has_value()) << why(app, driver);
        QRect noticeWindow;
        ASSERT_TRUE(runUntil([&] {
            for (const auto& view : desktop->views()) {
                if (view.pid == pid && view.role == QLatin1String("xdg_toplevel") && view.text.contains(notCopied))
                    noticeWindow = view.rect;
            }
            return !noticeWindow.isEmpty();
        })) << OnWaylandWithoutNotificationServer::described(desktop->views());
        const qsizetype beforeCopy = app.log().size();
        ASSERT_TRUE(desktop->click(noticeWindow.topLeft() + copy->center()));
        ASSERT_TRUE(runUntil([&] { return app.log().mid(beforeCopy).contains(QStringLiteral("The consent notice is on the clipboard")); }))
            << app.log().mid(beforeCopy).toStdString();
        EXPECT_TRUE(desktop->pasteInAnotherApplication().startsWith(notice));
        // Kelvara had decided the refused copy and laid out what it changed long before it answered
        // the notification's Copy, so the log up to this copy holds all the button said of it.
        const QString refused = app.log().left(app.log().lastIndexOf(QStringLiteral("The consent notice is on the clipboard"))).mid(mark);
        EXPECT_FALSE(refused.contains(QStringLiteral("control \"Copied ✓\""))) << "the button says Copied while the clipboard holds the draft";
    }
    // With the focus Kelvara hears what became of its copy: a copy then works as it always has.
    // A copy the desktop took stays the clipboard's until another application copies.
    if ((!c.anotherApplicationInFront && c.pointerOverKelvara) || c.copiedInFrontBefore) {
        EXPECT_TRUE(held.startsWith(notice)) << held.toStdString() << said().toStdString();
    }

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OnWaylandAConsentCopy,
    ::testing::Values(ConsentCopy{"ListenCopyInFront", ConsentCopy::Way::listenCopy, false, true},
                      ConsentCopy{"ListenCopyBehindAnotherApplication", ConsentCopy::Way::listenCopy, true, false},
                      ConsentCopy{"ListenCopyBehindWithThePointerOver", ConsentCopy::Way::listenCopy, true, true},
                      ConsentCopy{"StartListeningBehindAnotherApplication", ConsentCopy::Way::startListening, true, false},
                      ConsentCopy{"CallOfferCopyWithThePointerOver", ConsentCopy::Way::callOffer, true, true},
                      ConsentCopy{"CallOfferCopyOfTheNoticeCopiedBefore", ConsentCopy::Way::callOffer, true, false, true}),
    [](const ::testing::TestParamInfo<ConsentCopy>& info) { return std::string(info.param.name); });

// A dictation with no text field to take it, on a desktop that keeps Kelvara off the clipboard: no
// notice says the text is on the clipboard, and the text is kept where it can be copied.
TEST_F(OnWaylandWithAClipboard, ABackgroundDictationIsNeverClaimedCopiedAndIsKept)
{
    seed(true);
    enableAccessibility();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();

    ASSERT_NO_FATAL_FAILURE(dictateWithNoField(app, dictation));
    const auto serverSaid = [&] { return notificationServer.lines().join('\n').toStdString(); };
    runUntil([&] { return dictationNotice().has_value(); }, std::chrono::seconds(10));
    const QString held = desktop->pasteInAnotherApplication();
    app.settle();
    shoot(QStringLiteral("wayland-15-dictation-not-copied"));
    if (held != draft) {
        EXPECT_TRUE(holdsTheDictation(held)) << held.toStdString();
        return;
    }
    const auto body = notifiedBody(QStringLiteral("Couldn't copy your text"));
    ASSERT_TRUE(body.has_value()) << serverSaid() << app.log().toStdString();
    EXPECT_FALSE(dictationNotice()->contains(QStringLiteral("on the clipboard."))) << "a notice says the text is on the clipboard, which holds the draft\n"
                                                                                  << serverSaid();
    EXPECT_TRUE(holdsTheDictation(*body)) << body->toStdString();
    EXPECT_FALSE(notificationServer.lines().filter(QStringLiteral("PRIMARY=Copy")).isEmpty()) << serverSaid();

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

namespace {

// Kelvara, in front, copies with a click of the user's; then it copies again with no input of its
// own, so on the same input serial as the first copy, which weston refuses (putting its own saved
// copy of the first text back).
struct CopyThenCopyWithoutInput {
    enum class First { consentNotice, transcript };
    enum class Then { dictation, callOffer };
    const char* name;
    First first;
    Then then;
};

void PrintTo(const CopyThenCopyWithoutInput& row, std::ostream* out) { *out << row.name; }

struct OnWaylandACopyWithoutInput : OnWaylandWithAClipboard, ::testing::WithParamInterface<CopyThenCopyWithoutInput> {
    const QString transcript = QStringLiteral("Me: the roadmap review is on Thursday\nThem: I will bring the numbers");

    // A finished meeting with a transcript, in the database Kelvara will open.
    void seedAMeeting()
    {
        DatabaseManager manager(home + QStringLiteral("/data/Kelvara"));
        manager.initializeDatabase();
        Meeting meeting;
        meeting.id = QUuid::createUuid();
        meeting.title = QStringLiteral("Roadmap review");
        meeting.startedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
        meeting.createdAt = meeting.startedAt;
        meeting.updatedAt = meeting.startedAt;
        meeting.endedAt = meeting.startedAt.addSecs(600);
        meeting.durationSeconds = 600;
        meeting.status = MeetingStatus::complete;
        const Transcript text{QUuid::createUuid(), meeting.id, transcript, QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"),
                              std::nullopt, QDateTime::currentDateTimeUtc()};
        manager.database()->write([&](SQLite::Database& db) {
            meeting.insert(db);
            text.insert(db);
        });
        manager.close();
    }
};

} // namespace

// What Kelvara says of a copy made with no input of its own, right after one it made in front, is
// what a paste in another application gets: "on the clipboard" only when it is.
TEST_P(OnWaylandACopyWithoutInput, IsToldAsTheClipboardHoldsIt)
{
    const CopyThenCopyWithoutInput& row = GetParam();
    using First = CopyThenCopyWithoutInput::First;
    using Then = CopyThenCopyWithoutInput::Then;
    seed(true);
    if (row.first == First::transcript) {
        ASSERT_NO_FATAL_FAILURE(seedAMeeting());
    }
    enableAccessibility();
    withoutTitleBars();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());
    const auto serverSaid = [&] { return notificationServer.lines().join('\n').toStdString(); };
    const QString notice = QStringLiteral("This meeting is being transcribed locally with Kelvara");

    // Kelvara's window has the focus (weston gives it to a new window); the user clicks a Copy in it.
    const qsizetype beforeFirst = app.log().size();
    QString first; // what the first copy puts on the clipboard (its start)
    if (row.first == First::consentNotice) {
        ASSERT_TRUE(driver.shows(QStringLiteral("Copy Consent Notice"))) << why(app, driver);
        app.settle();
        ASSERT_NO_FATAL_FAILURE(clickInKelvara(app, driver, QStringLiteral("Copy Consent Notice")));
        ASSERT_TRUE(runUntil([&] { return app.log().mid(beforeFirst).contains(QStringLiteral("The consent notice is on the clipboard")); }))
            << app.log().mid(beforeFirst).toStdString();
        first = notice;
    } else {
        ASSERT_TRUE(driver.press(QStringLiteral("Records"))) << why(app, driver);
        ASSERT_TRUE(driver.shows(QStringLiteral("the roadmap review is on Thursday"))) << why(app, driver);
        app.settle();
        // Nothing tells the user of this copy; the paste at the end shows where it went.
        ASSERT_NO_FATAL_FAILURE(clickInKelvara(app, driver, QStringLiteral("Copy")));
        app.settle();
        first = transcript;
    }

    // Then, with no click or key in Kelvara: a dictation with no field, or the call offer's copy.
    std::unique_ptr<StandInZoom> zoom;
    const QString notCopied = QStringLiteral("Couldn't copy the consent notice");
    if (row.then == Then::dictation) {
        ASSERT_NO_FATAL_FAILURE(dictateWithNoField(app, dictation));
        runUntil([&] { return dictationNotice().has_value(); }, std::chrono::seconds(10));
    } else {
        const qsizetype beforeOffer = app.log().size();
        ASSERT_NO_FATAL_FAILURE(joinACall(app, zoom));
        ASSERT_TRUE(notificationServer.waitFor(QStringLiteral("notify 1 KELVARA_MEETING_OFFER Zoom meeting detected"))) << serverSaid();
        pressInNotification(1, QStringLiteral("COPY_NOTICE_AND_START"));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
        ASSERT_TRUE(runUntil([&] { return app.log().mid(beforeOffer).contains(QStringLiteral("The consent notice is")); }))
            << app.log().mid(beforeOffer).toStdString();
        runUntil([&] { return notifiedBody(notCopied).has_value(); }, std::chrono::seconds(2));
    }
    // Asked only once Kelvara has decided: a paste in another application takes the focus.
    const QString held = desktop->pasteInAnotherApplication();
    app.settle();
    shoot(QStringLiteral("wayland-21-copy-without-input-%1").arg(QString::fromLatin1(row.name)));

    if (row.then == Then::dictation) {
        const auto body = dictationNotice();
        ASSERT_TRUE(body.has_value()) << serverSaid() << app.log().toStdString();
        if (holdsTheDictation(held)) {
            EXPECT_TRUE(body->contains(QStringLiteral("Your text is on the clipboard."))) << body->toStdString();
        } else {
            EXPECT_TRUE(held.startsWith(first)) << "the clipboard holds neither the dictation nor the earlier copy: " << held.toStdString();
            EXPECT_FALSE(body->contains(QStringLiteral("on the clipboard."))) << "told on the clipboard, which holds the earlier copy\n"
                                                                               << body->toStdString();
            const auto kept = notifiedBody(QStringLiteral("Couldn't copy your text"));
            ASSERT_TRUE(kept.has_value()) << serverSaid();
            EXPECT_TRUE(holdsTheDictation(*kept)) << "the dictation exists nowhere else: " << kept->toStdString();
            EXPECT_FALSE(notificationServer.lines().filter(QStringLiteral("PRIMARY=Copy")).isEmpty()) << serverSaid();
        }
    } else if (held.startsWith(notice)) {
        EXPECT_FALSE(notifiedBody(notCopied).has_value()) << "the notice is on the clipboard, yet Kelvara says it is not\n" << serverSaid();
    } else {
        EXPECT_TRUE(held.startsWith(first)) << held.toStdString();
        runUntil([&] { return notifiedBody(notCopied).has_value(); }, std::chrono::seconds(30));
        const auto body = notifiedBody(notCopied);
        ASSERT_TRUE(body.has_value()) << "the clipboard holds the " << (row.first == First::transcript ? "transcript" : "draft")
                                      << ", and the user is not told\n" << serverSaid() << app.log().toStdString();
        EXPECT_TRUE(body->startsWith(QStringLiteral("Recording has started"))) << body->toStdString();
    }

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OnWaylandACopyWithoutInput,
    ::testing::Values(
        CopyThenCopyWithoutInput{"ConsentNoticeThenDictation", CopyThenCopyWithoutInput::First::consentNotice, CopyThenCopyWithoutInput::Then::dictation},
        CopyThenCopyWithoutInput{"ConsentNoticeThenCallOffer", CopyThenCopyWithoutInput::First::consentNotice, CopyThenCopyWithoutInput::Then::callOffer},
        CopyThenCopyWithoutInput{"TranscriptThenDictation", CopyThenCopyWithoutInput::First::transcript, CopyThenCopyWithoutInput::Then::dictation},
        CopyThenCopyWithoutInput{"TranscriptThenCallOffer", CopyThenCopyWithoutInput::First::transcript, CopyThenCopyWithoutInput::Then::callOffer}),
    [](const ::testing::TestParamInfo<CopyThenCopyWithoutInput>& info) { return std::string(info.param.name); });

namespace {
struct OnWaylandAQuickClick : OnWaylandWithAClipboard, ::testing::WithParamInterface<const char*> {};
} // namespace

// One quick click (press and release together, as xdotool or a touchpad's tap sends them) on
// Kelvara's window behind another application: weston gives Kelvara the keyboard focus before the
// press, Qt marks the window active only after it has handled the click, and the copy is made.
TEST_P(OnWaylandAQuickClick, OnKelvaraBehindAnotherApplicationCopies)
{
    const QString control = QString::fromUtf8(GetParam());
    seed(true);
    enableAccessibility();
    withoutTitleBars();
    Kelvara app(env, {});
    ASSERT_TRUE(app.waitFor(QStringLiteral("Qt platform: wayland"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());
    ASSERT_TRUE(driver.shows(control)) << why(app, driver);
    const QRect window = kelvaraWindow(app);
    ASSERT_FALSE(window.isEmpty()) << "Kelvara shows no window";
    const auto place = driver.placeInWindow(control);
    ASSERT_TRUE(place.has_value()) << why(app, driver);
    const QPoint at = window.topLeft() + place->center();
    // weston puts a new window at a place of its own choosing: the other application is opened
    // again until it leaves the button to be seen.
    QRect another;
    for (int tries = 0; tries < 10 && (another.isEmpty() || another.adjusted(-8, -8, 8, 8).contains(at)); ++tries)
        another = desktop->openAnotherApplication();
    ASSERT_FALSE(another.isEmpty()) << "the other application shows no window";
    ASSERT_FALSE(another.adjusted(-8, -8, 8, 8).contains(at)) << "the other application covers " << control.toStdString() << "\n"
                                                              << OnWaylandWithoutNotificationServer::described(desktop->views());
    app.settle();
    shoot(QStringLiteral("wayland-22-quick-click-before-%1").arg(control == QLatin1String("Start Listening") ? "start" : "copy"));

    const qsizetype before = app.log().size();
    ASSERT_TRUE(desktop->click(at));
    // Pasted only once Kelvara has decided, whichever way: a paste in another application takes the focus.
    ASSERT_TRUE(runUntil([&] { return app.log().mid(before).contains(QStringLiteral("consent notice")); }))
        << app.log().mid(before).toStdString();
    const QString held = desktop->pasteInAnotherApplication();
    app.settle();
    shoot(QStringLiteral("wayland-22-quick-click-after-%1").arg(control == QLatin1String("Start Listening") ? "start" : "copy"));
    EXPECT_TRUE(held.startsWith(QStringLiteral("This meeting is being transcribed locally with Kelvara"))) << held.toStdString() << "\n"
                                                                                                       << app.log().mid(before).toStdString();
    EXPECT_TRUE(app.log().mid(before).contains(QStringLiteral("The consent notice is on the clipboard"))) << app.log().mid(before).toStdString();
    if (control == QLatin1String("Start Listening")) {
        EXPECT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    }

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

INSTANTIATE_TEST_SUITE_P(EachCopyingButton, OnWaylandAQuickClick, ::testing::Values("Copy Consent Notice", "Start Listening"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "Start Listening" ? std::string("StartListening")
                                                                                 : std::string("CopyConsentNotice");
                         });
