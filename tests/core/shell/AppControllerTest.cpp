/*
 * Checks how the shell starts and stops, how it reacts when a recording ends or the popover opens,
 * and several helpers: clearing remembered window state, opening desktop settings panels, the
 * single-instance lock and socket, choosing a graphical platform, and the text Speak inserts.
 * StartupFixture builds an AppController over a ShellWorld of fakes. Every step is replaced by a
 * lambda that appends "name@ms" to one journal, so a single list comparison checks both the order
 * of the steps and when each ran. Delayed steps show up only after the test advances world.clock.
 * Each SingleInstance test uses its own temporary folder, so sockets from different tests never
 * meet.
 */
#include "ShellFakes.h"

#include "core/common/AppEvents.h"
#include "core/shell/AppController.h"
#include "core/common/DesktopSettingsPanels.h"
#include "core/shell/GraphicalSession.h"
#include "core/shell/SingleInstance.h"
#include "core/store/DatabaseError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Shared set-up for the controller tests; journal collects every step and signal in the order they
// happen.
struct StartupFixture : ::testing::Test {
    ShellWorld world;
    AppEvents events;
    // Filled by the step lambdas and the showOnboarding connection, and compared whole by each
    // test.
    QStringList journal;
    // When true, initializeDatabase throws after it logs, so a test can check what start-up does
    // after that failure.
    bool databaseFails = false;

    // Every step writes its name and the manual clock's time.
    AppController::Steps steps()
    {
        // Builds one logging closure per step name; the name is a string literal, so the captured
        // pointer stays valid for the closure's whole life.
        const auto step = [this](const char* name) {
            return [this, name] { journal << QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(world.clock.elapsedMs()); };
        };
        AppController::Steps s;
        s.clearStaleWindowState = step("clearStaleWindowState");
        // Writes its journal entry before it may throw, so the journal shows the step ran even
        // when the database fails.
        s.initializeDatabase = [this] {
            journal << QStringLiteral("initializeDatabase@%1").arg(world.clock.elapsedMs());
            if (databaseFails)
                throw DatabaseError(DatabaseError::Kind::noAppSupportDirectory);
        };
        s.createMeetingService = step("createMeetingService");
        s.startUpdater = step("startUpdater");
        s.connectDictation = step("connectDictation");
        s.registerShortcuts = step("registerShortcuts");
        s.installNotificationDelegate = step("installNotificationDelegate");
        s.registerNotificationCategories = step("registerNotificationCategories");
        s.startCallDetection = step("startCallDetection");
        s.startProcessWatcher = step("startProcessWatcher");
        // The trigger goes in parentheses, so a check at launch one second in reads
        // "verifySpeechModel(app launch)@1000".
        s.verifySpeechModel = [this](const QString& trigger) {
            journal << QStringLiteral("verifySpeechModel(%1)@%2").arg(trigger).arg(world.clock.elapsedMs());
        };
        s.resetCapture = step("resetCapture");
        s.stopCallDetection = step("stopCallDetection");
        s.stopProcessWatcher = step("stopProcessWatcher");
        s.cancelDictation = step("cancelDictation");
        return s;
    }

    // The showOnboarding connection is made before any test calls start(), so a delayed onboarding
    // request lands in the journal like the other steps.
    std::unique_ptr<AppController> makeController()
    {
        // Steps are copied in from steps(); world.services().updateTitle supplies the callback
        // that the title-change tests watch through world.journal.
        auto controller = std::make_unique<AppController>(world.state, world.recording, *world.defaults, world.clock, events,
                                                          steps(), world.services().updateTitle);
        QObject::connect(&events, &AppEvents::showOnboarding,
                         [this] { journal << QStringLiteral("showOnboarding@%1").arg(world.clock.elapsedMs()); });
        return controller;
    }
};

// The eight steps that run at time 0, in this order, on every start whether onboarding is done or
// not.
const QStringList commonSteps = {"clearStaleWindowState@0", "initializeDatabase@0", "createMeetingService@0", "startUpdater@0",
                                 "connectDictation@0", "registerShortcuts@0", "installNotificationDelegate@0",
                                 "registerNotificationCategories@0"};

} // namespace

TEST_F(StartupFixture, OnboardedStartStartsDetectionAndChecksTheModelOneSecondLater)
{
    world.defaults->setBool(QStringLiteral("onboarding.completed"), true);
    auto controller = makeController();
    controller->start();
    // Stopping 1 ms short of one second shows the model check has not run yet, while detection and
    // the process watcher started at once.
    world.clock.advance(999);
    EXPECT_EQ(journal, (commonSteps + QStringList{"startCallDetection@0", "startProcessWatcher@0"}));
    // Going far past one second shows the model check runs once, at exactly 1000, and never
    // repeats.
    world.clock.advance(5000);
    EXPECT_EQ(journal, (commonSteps + QStringList{"startCallDetection@0", "startProcessWatcher@0", "verifySpeechModel(app launch)@1000"}));
}

TEST_F(StartupFixture, NotOnboardedStartAsksForOnboardingOnceAfterHalfASecond)
{
    // No onboarding.completed key is set, so start takes the not-onboarded path: no call
    // detection, no process watcher and no model check, only one onboarding request at 500 ms
    // across ten seconds.
    auto controller = makeController();
    controller->start();
    world.clock.advance(10000);
    EXPECT_EQ(journal, (commonSteps + QStringList{"showOnboarding@500"}));
}

TEST_F(StartupFixture, AFailedDatabaseLeavesTheRestOfStartUpUnchanged)
{
    // The expected journal is the same as for a healthy onboarded start, so the controller must
    // catch the DatabaseError and go on with every later step.
    databaseFails = true;
    world.defaults->setBool(QStringLiteral("onboarding.completed"), true);
    auto controller = makeController();
    controller->start();
    world.clock.advance(1000);
    EXPECT_EQ(journal, (commonSteps + QStringList{"startCallDetection@0", "startProcessWatcher@0", "verifySpeechModel(app launch)@1000"}));
}

TEST_F(StartupFixture, TerminationResetsTheCaptureFirstAndCancelsDictationWithoutTheEventLoop)
{
    auto controller = makeController();
    // terminate() is called without start(); the journal is read at once, without advancing the
    // clock or running events, so every shutdown step has to run inside the call.
    controller->terminate();
    // Nothing may wait for the event loop: after quitting it never runs again.
    EXPECT_EQ(journal, (QStringList{"resetCapture@0", "stopCallDetection@0", "stopProcessWatcher@0", "cancelDictation@0"}));
}

// clearStaleWindowState is static and works only on the defaults store it is given.
TEST(ClearStaleWindowState, RemovesOnlyRememberedWindowPositions)
{
    DefaultsStore defaults(makeTempDir() + QStringLiteral("/k.conf"));
    defaults.setString(QStringLiteral("NSStatusItem Preferred Position Item-0"), QStringLiteral("120"));
    defaults.setString(QStringLiteral("NSWindow Frame onboarding"), QStringLiteral("0 0 480 360"));
    defaults.setString(QStringLiteral("NSWindow Frame Main"), QStringLiteral("1 1 2 2"));
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    // The value looks like a window key, but the key does not, so it stays: matching is done on
    // keys, not values.
    defaults.setString(QStringLiteral("user.displayName"), QStringLiteral("NSWindow Frame"));
    // This folder exists before the call and is checked afterwards, which shows clearing only
    // touches defaults keys and leaves this folder in place.
    const QString folder = makeTempDir(QStringLiteral("savedState"));

    AppController::clearStaleWindowState(defaults);

    EXPECT_EQ(defaults.allKeys(), (QStringList{"onboarding.completed", "user.displayName"}));
    EXPECT_TRUE(QDir(folder).exists());
}

// A recording that ends: what happens to the title field and the consent flag.
TEST_F(StartupFixture, ARecordingThatEndsElsewhereKeepsATitleTypedDuringIt)
{
    auto controller = makeController();
    const QUuid owner = QUuid::createUuid();
    // The first four characters of the owner id, the form the fake's "title" lines use to name the
    // owner.
    const QString ownerText = owner.toString(QUuid::WithoutBraces).left(4);
    // One row per typed title: the owner set before the recording ends, the title updates
    // expected, and what the field holds afterwards.
    struct Case {
        const char* typed;
        std::optional<QUuid> owner;
        QStringList updates;
        QString fieldAfter;
    };
    // Tracing the rows: typing the stored title back sends nothing; "  Budget review \t" is
    // trimmed to "Budget review", sent once for its owner, and the field is cleared; spaces alone
    // send nothing; with no owner nothing is sent and the typed text stays in the field.
    const std::vector<Case> cases = {
        {"Notes — Mar 5, 2:30 PM", owner, {}, ""},                                    // the start's own title
        {"  Budget review \t", owner, {QStringLiteral("title %1 \"Budget review\"").arg(ownerText)}, ""},
        {"   ", owner, {}, ""},                                                       // blank
        {"Typed before any recording", std::nullopt, {}, "Typed before any recording"}, // no owner: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The cases share one controller and world, so the journal is cleared before each one.
        world.journal.clear();
        world.recordingStarts();
        world.state.setConsentShownForCurrentRecording(true);
        // The title and the stored title are set to the same text before the owner, so the typed
        // text that follows is what differs from the stored one.
        world.state.setMeetingTitle(QStringLiteral("Notes — Mar 5, 2:30 PM"));
        world.state.setStoredTitle(QStringLiteral("Notes — Mar 5, 2:30 PM"));
        world.state.setMeetingTitleOwnerId(c.owner);
        world.state.setMeetingTitle(QString::fromUtf8(c.typed));

        // Ending the recording is what starts the reaction; the expectations below hold for the
        // first announcement alone.
        world.recording.setIsRecording(false);
        world.recording.setIsRecording(false); // announced again: no second reaction

        // Whatever was typed, every case ends with no owner and the consent flag cleared.
        EXPECT_EQ(world.journal, c.updates);
        EXPECT_EQ(world.state.meetingTitle(), c.fieldAfter);
        EXPECT_FALSE(world.state.meetingTitleOwnerId().has_value());
        EXPECT_FALSE(world.state.consentShownForCurrentRecording());
    }
}

TEST_F(StartupFixture, ThePopoverShownWhileIdleClearsAFinishedMeetingsTitleButNotWhileRecording)
{
    auto controller = makeController();
    world.state.setMeetingTitle(QStringLiteral("Weekly"));
    world.state.setMeetingTitleOwnerId(QUuid::createUuid());
    world.state.setConsentShownForCurrentRecording(true);
    // The recording starts after the title, owner and consent are set, so popoverShown sees an
    // active recording and must leave all three alone.
    world.recordingStarts();
    controller->popoverShown();
    EXPECT_EQ(world.state.meetingTitle(), QStringLiteral("Weekly"));
    EXPECT_TRUE(world.state.consentShownForCurrentRecording());

    // Without the recording-change reaction (as if the popover missed it), showing clears.
    AppState other;
    ShellWorld idle;
    // A second controller over its own AppState and an idle recording, with empty Steps and no
    // title callback and never started, shows popoverShown needs none of them.
    AppController second(other, idle.recording, *idle.defaults, idle.clock, events, {}, {});
    other.setMeetingTitle(QStringLiteral("Old"));
    other.setMeetingTitleOwnerId(QUuid::createUuid());
    other.setConsentShownForCurrentRecording(true);
    // With nothing recording, showing the popover clears both the title and the consent flag.
    second.popoverShown();
    EXPECT_EQ(other.meetingTitle(), QString());
    EXPECT_FALSE(other.consentShownForCurrentRecording());
}

// commandFor turns a settings link into an argument list for an installed settings program, and
// asks the given lookup to find programs.
TEST(DesktopSettingsPanels, DeepLinksLeadToTheNearestInstalledPanel)
{
    // The lookup gives "/usr/bin/<name>" for listed programs and an empty string for the rest, as
    // a search of the path would.
    const auto installed = [](QStringList programs) {
        return [programs](const QString& name) { return programs.contains(name) ? QStringLiteral("/usr/bin/") + name : QString(); };
    };
    const QString mic = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
    const QString notices = QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications?id=");
    using DesktopSettingsPanels::commandFor;
    // When both programs exist the full settings program is chosen and sent to its sound panel;
    // when only the audio tool exists it is run with no arguments.
    EXPECT_EQ(commandFor(mic, installed({"gnome-control-center", "pavucontrol"})),
              (QStringList{"/usr/bin/gnome-control-center", "sound"}));
    EXPECT_EQ(commandFor(mic, installed({"pavucontrol"})), QStringList{"/usr/bin/pavucontrol"});
    EXPECT_EQ(commandFor(notices, installed({"gnome-control-center"})),
              (QStringList{"/usr/bin/gnome-control-center", "notifications"}));
    // With nothing installed there is no command at all, not an empty one.
    EXPECT_FALSE(commandFor(mic, installed({})));
    EXPECT_EQ(commandFor(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"),
                         installed({"gnome-control-center"})),
              (QStringList{"/usr/bin/gnome-control-center", "universal-access"}));
    // A link that is not a settings link is refused even when a settings program is installed.
    EXPECT_FALSE(commandFor(QStringLiteral("https://kelvara.app"), installed({"gnome-control-center"})));
}

TEST(SingleInstance, ASecondStartAsksTheFirstToShowItselfAndLeaves)
{
    const QString folder = makeTempDir(QStringLiteral("runtime"));
    SingleInstance first(folder);
    // The first holder of the folder becomes primary and listens on the folder's socket.
    ASSERT_EQ(first.acquire(0), SingleInstance::Outcome::primary);
    int shows = 0;
    QObject::connect(&first, &SingleInstance::showRequested, [&] { ++shows; });

    SingleInstance second(folder);
    // The second instance finds the first one, sends it a show request, and reports that instead
    // of becoming primary.
    EXPECT_EQ(second.acquire(0), SingleInstance::Outcome::notifiedRunning);
    // Runs the event loop until the primary's showRequested has fired once.
    EXPECT_TRUE(runUntil([&] { return shows == 1; }));

    // Anything but the one request is ignored.
    QLocalSocket stranger;
    stranger.connectToServer(folder + QStringLiteral("/kelvara.socket"));
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("quit\n");
    stranger.waitForBytesWritten(1000);
    // Two rounds of events give the server time to read and drop the unknown line; shows must
    // still be 1.
    processEvents();
    processEvents();
    EXPECT_EQ(shows, 1);
    // The socket file gives no read or write access to other users.
    EXPECT_EQ(QFile::permissions(folder + QStringLiteral("/kelvara.socket")) & (QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
}

// The lock folder planted as a link (to a shared folder, say): refused, and the target keeps its
// mode and gets no lock or socket.
TEST(SingleInstance, ALinkedOrMisplacedFolderIsRefusedAndNeverFollowed)
{
    const QString root = makeTempDir(QStringLiteral("runtime-link"));
    const QString target = root + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(target));
    // Readable and searchable by group and others, the mode a shared folder would have, so any
    // change by acquire can be seen.
    const auto shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
        | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(target, shared));
    const QString linked = root + QStringLiteral("/Kelvara");
    ASSERT_TRUE(QFile::link(target, linked));

    SingleInstance instance(linked);
    // acquire fails and does not follow the link; problem() says why.
    EXPECT_EQ(instance.acquire(0), SingleInstance::Outcome::failed);
    EXPECT_EQ(instance.problem(), linked + QStringLiteral(" is a link, not a folder"));
    // Qt's User bits describe the current user and copy the owner bits, so they are masked out
    // before the mode is compared with the one set above.
    EXPECT_EQ(QFile::permissions(target) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), shared);
    // Hidden and system entries are counted too, so no lock or socket was made through the link.
    EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden));

    const QString file = root + QStringLiteral("/file");
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // prepareFolder returns a message on failure and nullopt on success; a regular file is
    // refused.
    EXPECT_EQ(SingleInstance::prepareFolder(file), file + QStringLiteral(" is not a folder"));

    // A folder of ours with a loose mode is made private again.
    const QString loose = root + QStringLiteral("/loose");
    ASSERT_TRUE(QDir().mkpath(loose));
    ASSERT_TRUE(QFile::setPermissions(loose, shared));
    // A real folder with a loose mode is accepted, and group and others lose their read access.
    EXPECT_EQ(SingleInstance::prepareFolder(loose), std::nullopt);
    EXPECT_EQ(QFile::permissions(loose) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST(SingleInstance, TheSocketTakesTheShortcutCommandsAndNothingElse)
{
    const QString folder = makeTempDir(QStringLiteral("runtime"));
    SingleInstance running(folder);
    ASSERT_EQ(running.acquire(0), SingleInstance::Outcome::primary);
    QStringList heard;
    QObject::connect(&running, &SingleInstance::showRequested, [&] { heard << QStringLiteral("show"); });
    QObject::connect(&running, &SingleInstance::speakRequested, [&] { heard << QStringLiteral("speak"); });
    QObject::connect(&running, &SingleInstance::pauseRequested, [&] { heard << QStringLiteral("pause"); });

    // send returns true once the running side has the request; the wait checks that both signals
    // arrive in the order sent.
    EXPECT_TRUE(SingleInstance::send(folder, SingleInstance::Request::speak, 1000));
    EXPECT_TRUE(SingleInstance::send(folder, SingleInstance::Request::pause, 1000));
    ASSERT_TRUE(runUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (QStringList{"speak", "pause"}));

    // Near misses are refused, one connection at a time.
    for (const char* line : {"speak", "SPEAK\n", " speak\n", "speak \n", "speakx\n", "quit\n", "--speak\n"}) {
        QLocalSocket stranger;
        stranger.connectToServer(folder + QStringLiteral("/kelvara.socket"));
        ASSERT_TRUE(stranger.waitForConnected(1000));
        stranger.write(line);
        stranger.waitForBytesWritten(1000);
        // The server hangs up after one line, whatever it said.
        EXPECT_TRUE(runUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; })) << line;
    }
    // After all the strangers, still only the two real requests have been heard.
    processEvents();
    EXPECT_EQ(heard.size(), 2);
    // requestFromLine accepts one known word ended by a single newline; two lines or nothing at
    // all give nullopt.
    for (const auto& [line, request] : std::vector<std::pair<QByteArray, std::optional<SingleInstance::Request>>>{
             {"show\n", SingleInstance::Request::show}, {"speak\n", SingleInstance::Request::speak},
             {"pause\n", SingleInstance::Request::pause}, {"pause\nspeak\n", std::nullopt}, {"", std::nullopt}})
        EXPECT_EQ(SingleInstance::requestFromLine(line), request) << line.toStdString();

    // With nobody listening the command says so instead of waiting on.
    EXPECT_FALSE(SingleInstance::send(makeTempDir(QStringLiteral("empty")), SingleInstance::Request::speak, 300));
}

TEST(GraphicalSession, APlatformIsChosenOnlyWhereOneCanStart)
{
    // The environment fields are filled in order, so each row sets only the leading values it
    // needs.
    const struct {
        const char* name;
        GraphicalSessionEnvironment environment;
        GraphicalSessionChoice choice;
    } cases[] = {
        {"nothing", {}, {false, {}}},
        {"X11", {{}, ":0", {}}, {true, {}}},
        {"Wayland only", {{}, {}, "wayland-0", {}, "/run/user/1000"}, {true, "wayland"}},
        // Where the socket would be is unknown: the Wayland library would add a line of its own.
        {"Wayland without a runtime folder", {{}, {}, "wayland-0"}, {false, "wayland"}},
        {"Wayland by its full path", {{}, {}, "/run/user/1000/wayland-0"}, {true, "wayland"}},
        {"Wayland by a socket handed over", {{}, {}, "wayland-0", "5"}, {true, "wayland"}},
        {"Wayland with XWayland", {{}, ":0", "wayland-0"}, {true, {}}},
        {"named by the user", {"offscreen", {}, {}}, {true, {}}},
        {"named with Wayland", {"xcb", {}, "wayland-0"}, {true, {}}},
    };
    // Tracing the rows: a display alone is usable and leaves Qt's choice; Wayland alone asks for
    // "wayland" and is usable only when the socket can be found, through a runtime folder, a full
    // path or a handed-over socket; a display next to Wayland, or a platform named by the user,
    // leaves the choice to Qt.
    for (const auto& c : cases) {
        const GraphicalSessionChoice choice = chooseGraphicalSession(c.environment);
        EXPECT_EQ(choice.usable, c.choice.usable) << c.name;
        EXPECT_EQ(choice.qtPlatform, c.choice.qtPlatform) << c.name;
    }
    // With no platform named, the message names both variables; when a platform is named, it says
    // that platform could not start.
    EXPECT_EQ(noGraphicalSessionMessage(),
              "[Kelvara] Kelvara needs a graphical session (X11 or Wayland): neither DISPLAY nor WAYLAND_DISPLAY is set.");
    EXPECT_TRUE(noGraphicalSessionMessage("wayland").contains("\"wayland\" could not start"));
}

// textForInsertion appends one space unless the text already ends in white space; empty text
// becomes a single space.
TEST(AppControllerText, FinalSpeakTextGetsOneSpaceUnlessItEndsInWhiteSpace)
{
    const struct {
        QString text;
        QString inserted;
    } cases[] = {
        {QStringLiteral("a"), QStringLiteral("a ")},
        {QStringLiteral("a "), QStringLiteral("a ")},
        {QStringLiteral("a\n"), QStringLiteral("a\n")},
        {QStringLiteral("a\t"), QStringLiteral("a\t")},
        {QString(), QStringLiteral(" ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppController::textForInsertion(c.text), c.inserted) << c.text.toStdString();
}
