#include "KelvaraProcess.h"
#include "TrayDesktop.h"
#include "LiveAudio.h"
#include "SpokenFixtures.h"
#include "StandInZoom.h"
#include "WavFixtures.h"

#include "core/store/DictationHotkey.h"
#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QString artifact(const QString& name) { return artifactPath(QStringLiteral(KELVARA_SHELL_ARTIFACTS), name); }

struct ShellEndToEnd : ::testing::Test {
    LiveServer server = liveServer();
    std::unique_ptr<TrayDesktop> desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString dbPath;

    virtual bool withTrayHost() const { return true; }

    void SetUp() override
    {
        KELVARA_REQUIRE_LIVE_SERVER(server);
        desktop = std::make_unique<TrayDesktop>(withTrayHost());
        if (!desktop->error().isEmpty()) {
            if (inCI())
                FAIL() << desktop->error().toStdString();
            GTEST_SKIP() << desktop->error().toStdString();
        }
        // A home of its own: data, settings, logs and the instance lock.
        const QString home = makeTempDir(QStringLiteral("home"));
        env = withHome(env, home);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.kelvara.MenuBarContentView.debug=true;com.kelvara.TranscriptionView.debug=true;"
                                                                  "com.kelvara.NotesView.debug=true"));
        dbPath = home + QStringLiteral("/data/Kelvara/kelvara.db");
        // Onboarded already, as after the first run.
        QSettings settings(home + QStringLiteral("/config/Kelvara/Kelvara.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("onboarding.completed"), true);
        settings.sync();
    }

    // Clicks the tray icon and waits for the popover and its record button.
    void openPopover(Kelvara& app, int shownBefore)
    {
        QRect tray;
        ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20))) << "no tray icon";
        ASSERT_TRUE(desktop->click(tray.center()));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"), shownBefore + 1)) << app.log().toStdString();
        app.settle();
    }

    void clickRecordButton(Kelvara& app)
    {
        const QRect button = app.waitForRecordButton();
        ASSERT_FALSE(button.isEmpty()) << app.log().toStdString();
        ASSERT_TRUE(desktop->click(button.center()));
    }

    // From launch into a running recording: the tray icon, the popover, "Start Listening".
    void startRecording(Kelvara& app)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
        openPopover(app, 0);
        clickRecordButton(app);
        ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    }

    // From launch to the call offer: the tray icon, the microphone followed, then a stand-in Zoom's
    // call, which Kelvara offers to record. button: where the offer's button of that title lies.
    void offerZoomCall(Kelvara& app, std::optional<StandInZoom>& zoom, const QString& title, QRect& button)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
        zoom.emplace(desktop->environment(env));
        ASSERT_TRUE(zoom->inCall()) << "the stand-in Zoom did not start recording";
        ASSERT_TRUE(app.waitFor(QStringLiteral("Offering to record: Zoom"))) << app.log().toStdString();
        button = app.waitForControl(title);
        ASSERT_FALSE(button.isEmpty()) << app.log().toStdString();
    }

    // The one meeting stored, read after the program has ended.
    std::optional<MeetingRow> onlyMeeting()
    {
        const auto rows = meetings(dbPath);
        return rows.size() == 1 ? std::optional<MeetingRow>(rows.front()) : std::nullopt;
    }
};

} // namespace

TEST_F(ShellEndToEnd, RecordFromTheTrayStopAndFindBothSidesInTheTranscript)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    openPopover(app, 0);
    clickRecordButton(app); // "Start Listening"
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();

    // The user speaks, then the other side answers.
    const QString dir = makeTempDir(QStringLiteral("speech"));
    const QString me = dir + QStringLiteral("/me.wav");
    const QString them = dir + QStringLiteral("/them.wav");
    const auto meSaid = Spoken::say(QStringLiteral("Good morning everyone. Today we review the budget for the new project."), 48000);
    const auto themSaid = Spoken::say(QStringLiteral("Thank you. The budget looks fine and the schedule is on track."), 48000);
    Wav::writeSys(me, meSaid);
    Wav::writeSys(them, themSaid);
    // Each player runs to its end, however late a busy machine started it.
    playHeard(me, server.micSink, meSaid);
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-recording.png"))));
    playHeard(them, server.systemSink, themSaid);

    clickRecordButton(app); // "Stop & Transcribe"
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording ended"))) << app.log().toStdString();
    // The stop opens the Records tab on the new meeting, whose card follows the transcription.
    ASSERT_TRUE(app.waitFor(QStringLiteral("transcription card transcribing"))) << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-records-transcribing.png"))));
    ASSERT_TRUE(runUntil([&] { return app.log().contains(QStringLiteral("Notice: Transcription Complete")); }, std::chrono::seconds(180)))
        << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("transcription card message: Transcript is ready."))) << app.log().toStdString();
    QElapsedTimer ready;
    ready.start();
    const int hiddenBefore = int(app.log().count(QStringLiteral("transcription card hidden")));
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-records-ready.png"))));
    // The transcript shows both sides' rows.
    static const QRegularExpression rowsShown(QStringLiteral("transcript shown: \\d+ rows, [1-9]\\d* Me, [1-9]\\d* Them"));
    EXPECT_TRUE(runUntil([&] { return rowsShown.match(app.log()).hasMatch(); }, std::chrono::seconds(30))) << app.log().toStdString();
    // The card goes away about ten seconds after the transcript was ready.
    ASSERT_TRUE(app.waitFor(QStringLiteral("transcription card hidden"), hiddenBefore + 1)) << app.log().toStdString();
    EXPECT_GE(ready.elapsed(), 9000);
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-after-stop.png"))));

    // A second start shows the running one's popover and leaves.
    ASSERT_TRUE(desktop->key(QStringLiteral("Escape")));
    const int shown = int(app.log().count(QStringLiteral("Popover shown")));
    Kelvara second(*desktop, env);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_TRUE(app.waitFor(QStringLiteral("Popover shown"), shown + 1));

    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
    const auto done = onlyMeeting();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, QStringLiteral("complete")) << done->errorMessage.toStdString();
    const QStringList sides = speakers(dbPath, done->id);
    EXPECT_TRUE(sides.contains(QStringLiteral("Me"))) << sides.join(',').toStdString();
    EXPECT_TRUE(sides.contains(QStringLiteral("Them"))) << sides.join(',').toStdString();
}

TEST_F(ShellEndToEnd, AQuitWhileRecordingLeavesTheMeetingInterruptedWithItsAudio)
{
    QUuid meetingId;
    QString audio;
    {
        Kelvara app(*desktop, env);
        ASSERT_NO_FATAL_FAILURE(startRecording(app));
        runUntil([] { return false; }, std::chrono::seconds(2));
        app.signal(SIGTERM);
        ASSERT_TRUE(app.waitForExit());
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.process().exitCode(), 0);
        EXPECT_TRUE(app.log().contains(QStringLiteral("Terminating"))) << app.log().toStdString();
    }
    const auto left = onlyMeeting();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->status, QStringLiteral("recording"));
    meetingId = left->id;
    audio = left->audioDirectory;

    Kelvara next(*desktop, env);
    ASSERT_TRUE(next.waitFor(QStringLiteral("Tray icon shown"))) << next.log().toStdString();
    openPopover(next, 0); // showing the popover runs the launch clean-up
    next.signal(SIGTERM);
    ASSERT_TRUE(next.waitForExit());
    const auto interrupted = onlyMeeting();
    ASSERT_TRUE(interrupted.has_value()) << next.log().toStdString();
    EXPECT_EQ(interrupted->status, QStringLiteral("error"));
    EXPECT_EQ(interrupted->id, meetingId);
    EXPECT_EQ(interrupted->errorMessage, QStringLiteral("Recording interrupted. The app was closed during recording."));
    ASSERT_FALSE(audio.isEmpty());
    EXPECT_FALSE(QDir(audio).entryList({QStringLiteral("chunk_*.wav")}, QDir::Files).isEmpty()) << audio.toStdString();
}

// How far a Retry got, for when the wait for its transcript gives up: where the press went, whether
// the program took it for a retry, the transcription's steps it logged, and the meeting's row and
// audio as they stand, so that a stalled program tells itself from a machine too busy to finish.
static std::string retryAccount(Kelvara& app, qsizetype sinceClick, const QPoint& clicked, const QString& dbPath)
{
    static const QRegularExpression steps(
        QStringLiteral("^.*(pointer (press|release) at|control \"Retry Transcription\"|Popover (shown|hidden)|[Rr]etry|"
                       "[Tt]ranscri|Combined \\d+ chunks|Resampled|Inserted silence|[Cc]hunk|Speech|quality gate|Failed|"
                       "Notice:).*$"),
        QRegularExpression::MultilineOption);
    const QString log = app.log().mid(sinceClick);
    QStringList said{QStringLiteral("clicked at %1,%2; the program is %3").arg(clicked.x()).arg(clicked.y())
                         .arg(app.process().state() == QProcess::Running ? QStringLiteral("running") : QStringLiteral("gone"))};
    QStringList lines;
    for (auto it = steps.globalMatch(log); it.hasNext();)
        lines << it.next().captured(0);
    if (lines.isEmpty())
        said << QStringLiteral("it logged nothing of a press, a retry or a transcription since");
    else
        said << QStringLiteral("what it logged since of the press, the retry and the transcription (%1 lines, the last 40):")
                    .arg(lines.size())
             << lines.mid(std::max<qsizetype>(0, lines.size() - 40));
    const auto rows = meetings(dbPath);
    for (const MeetingRow& row : rows) {
        const QStringList files = QDir(row.audioDirectory).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name);
        said << QStringLiteral("meeting %1: %2%3; its audio: %4")
                    .arg(row.id.toString(QUuid::WithoutBraces), row.status,
                         row.errorMessage.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(row.errorMessage),
                         files.isEmpty() ? QStringLiteral("none") : files.join(QStringLiteral(", ")));
    }
    if (rows.empty())
        said << QStringLiteral("no meeting could be read from the database");
    return said.join(u'\n').toStdString();
}

// Killed outright mid-recording (no termination work at all): the next launch finds the meeting
// interrupted with its audio, and Retry on the Records tab transcribes what was recorded.
TEST_F(ShellEndToEnd, AKillWhileRecordingIsFoundInterruptedAndRetryCompletesIt)
{
    QString audio;
    {
        Kelvara app(*desktop, env);
        ASSERT_NO_FATAL_FAILURE(startRecording(app));
        const QString wav = makeTempDir(QStringLiteral("speech")) + QStringLiteral("/me.wav");
        // Enough words for the transcript's quality check, which a meeting without a stop time
        // judges by its word count alone.
        const auto said = Spoken::say(QStringLiteral("Please send the budget report to the whole team before Friday. "
                                                     "We will review the schedule and the new project plan together "
                                                     "on Monday morning after the weekly meeting."),
                                      48000);
        Wav::writeSys(wav, said);
        playHeard(wav, server.micSink, said);
        app.signal(SIGKILL);
        ASSERT_TRUE(app.waitForExit());
        EXPECT_EQ(app.process().exitStatus(), QProcess::CrashExit);
    }
    const auto left = onlyMeeting();
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->status, QStringLiteral("recording"));
    audio = left->audioDirectory;
    ASSERT_FALSE(QDir(audio).entryList({QStringLiteral("chunk_*.wav")}, QDir::Files).isEmpty()) << audio.toStdString();

    Kelvara next(*desktop, env);
    ASSERT_TRUE(next.waitFor(QStringLiteral("Tray icon shown"))) << next.log().toStdString();
    openPopover(next, 0); // showing the popover runs the launch clean-up
    ASSERT_TRUE(runUntil([&] {
        const auto row = onlyMeeting();
        return row && row->status == QStringLiteral("error");
    })) << next.log().toStdString();
    EXPECT_EQ(onlyMeeting()->errorMessage, QStringLiteral("Recording interrupted. The app was closed during recording."));

    const QRect records = next.waitForControl(QStringLiteral("Records"));
    ASSERT_FALSE(records.isEmpty()) << next.log().toStdString();
    const qsizetype onListen = next.log().size();
    ASSERT_TRUE(desktop->click(records.center()));
    const QRect retry = next.waitForControl(QStringLiteral("Retry Transcription"), onListen);
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-killed-interrupted.png"))));
    ASSERT_FALSE(retry.isEmpty()) << next.log().toStdString();
    const qsizetype onRetry = next.log().size();
    ASSERT_TRUE(desktop->click(retry.center()));
    // A press that missed the button fails here, saying where it landed and where the button went,
    // rather than as a transcript that never came.
    static const QRegularExpression pressed(QStringLiteral("pointer press at -?\\d+,-?\\d+ on (.*)$"), QRegularExpression::MultilineOption);
    QString pressedOn;
    ASSERT_TRUE(runUntil([&] {
        const auto m = pressed.match(next.log(), onRetry);
        pressedOn = m.captured(1);
        return m.hasMatch();
    }, std::chrono::seconds(30))) << retryAccount(next, onRetry, retry.center(), dbPath);
    ASSERT_EQ(pressedOn, QStringLiteral("\"Retry Transcription\"")) << retryAccount(next, onRetry, retry.center(), dbPath);
    // The database is read a few times a second, not on every turn: each read takes a lock the
    // program's writes wait for, and time from the transcription on a busy machine.
    auto complete = [&] {
        const auto row = onlyMeeting();
        return row && row->status == QStringLiteral("complete");
    };
    QElapsedTimer lastRead;
    const bool completed = runUntil([&] {
        if (lastRead.isValid() && !lastRead.hasExpired(250))
            return false;
        lastRead.start();
        return complete();
    }, std::chrono::seconds(180)) || complete();
    ASSERT_TRUE(completed) << retryAccount(next, onRetry, retry.center(), dbPath) << "\n\n" << next.log().toStdString();
    next.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-killed-retried.png"))));
    next.signal(SIGTERM);
    ASSERT_TRUE(next.waitForExit());
    const auto done = onlyMeeting();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->status, QStringLiteral("complete")) << done->errorMessage.toStdString();
    EXPECT_TRUE(speakers(dbPath, done->id).contains(QStringLiteral("Me")));
}

// Right-clicks the tray icon, picks "Uninstall Kelvara…" and waits for the question.
void askToUninstall(ShellEndToEnd& t, Kelvara& app)
{
    QRect tray;
    ASSERT_TRUE(runUntil([&] { return !(tray = t.desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(t.desktop->click(tray.center(), 3));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Utility menu shown"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(t.desktop->screenshot(artifact(QStringLiteral("e2e-utility-menu.png"))));
    // From no selection, Up selects the last item (Quit); once more, Uninstall.
    ASSERT_TRUE(t.desktop->key(QStringLiteral("Up")));
    ASSERT_TRUE(t.desktop->key(QStringLiteral("Up")));
    ASSERT_TRUE(t.desktop->key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Asking whether to uninstall"))) << app.log().toStdString();
    app.settle();
}

// The popover holds the pointer while it is open, so a press on the tray icon reaches it: the
// press closes it, and a right-click then opens the utility menu as it does with the popover closed,
// while a plain click only closes.
TEST_F(ShellEndToEnd, AClickOnTheIconWithThePopoverOpenClosesItAndARightClickOpensTheMenu)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    openPopover(app, 0);
    const QRect tray = desktop->trayRect();
    ASSERT_TRUE(desktop->click(tray.center(), 3));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Utility menu shown"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-menu-over-open-popover.png"))));
    ASSERT_TRUE(desktop->key(QStringLiteral("Escape")));

    openPopover(app, 1);
    ASSERT_TRUE(desktop->click(tray.center()));
    app.settle();
    EXPECT_EQ(app.log().count(QStringLiteral("Utility menu shown")), 1) << app.log().toStdString();
    EXPECT_EQ(app.log().count(QStringLiteral("Popover shown")), 2) << app.log().toStdString();
    // Closed by that click: the next one opens it again.
    openPopover(app, 2);
}

// Start Listening stays under the pointer that clicked it through the whole start: as the consent
// reminder leaves, the header shows the recording, and Stop & Transcribe with Pause beside it takes
// its row. Every move the button makes meanwhile is logged, even one undone at once.
TEST_F(ShellEndToEnd, StartListeningHoldsItsPlaceThroughTheStart)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    openPopover(app, 0);
    ASSERT_FALSE(app.waitForControl(QStringLiteral("Copy Consent Notice")).isEmpty()) << "the reminder shows before the first start";
    const QRect clicked = app.recordButton();
    ASSERT_FALSE(clicked.isEmpty()) << app.log().toStdString();
    const qsizetype since = app.log().size();
    ASSERT_TRUE(desktop->click(clicked.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    const QRect stop = app.waitForControl(QStringLiteral("Stop & Transcribe"), since);
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-started-in-place.png"))));

    for (const QRect& place : app.recordButtonPlaces(since))
        EXPECT_EQ(place.y(), clicked.y()) << "clicked at " << clicked.y() << "\n" << app.log().mid(since).toStdString();
    EXPECT_EQ(stop.y(), clicked.y()) << app.log().mid(since).toStdString();
    EXPECT_EQ(stop.height(), clicked.height());
}

TEST_F(ShellEndToEnd, UninstallCancelledChangesNothing)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    askToUninstall(*this, app);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-uninstall-alert.png"))));
    ASSERT_TRUE(desktop->key(QStringLiteral("Return"))); // "Cancel" is the default
    ASSERT_TRUE(app.waitFor(QStringLiteral("Uninstall cancelled"))) << app.log().toStdString();
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_TRUE(QFile::exists(dbPath));
    QSettings settings(env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Kelvara/Kelvara.conf"), QSettings::IniFormat);
    EXPECT_TRUE(settings.value(QStringLiteral("onboarding.completed")).toBool());
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

// The popover grabs the keyboard while it is open, and the uninstall question is a dialog: a
// global shortcut reaches Kelvara through both. Speak sits on Control+Shift+S and is off, so each
// press is refused and says so in the log.
TEST_F(ShellEndToEnd, ShortcutsWorkWhileThePopoverOrADialogIsOpen)
{
    {
        QSettings settings(env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Kelvara/Kelvara.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("kelvara.dictation.hotkey"),
                          DictationHotkey(QStringLiteral("s"), {DictationHotkeyModifier::control, DictationHotkeyModifier::shift})
                              .toJsonBytes());
    }
    const QString refused = QStringLiteral("Dictation keydown refused: Speak is turned off.");
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    openPopover(app, 0);
    ASSERT_TRUE(desktop->key(QStringLiteral("ctrl+shift+s")));
    EXPECT_TRUE(app.waitFor(refused)) << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-shortcut-over-popover.png"))));
    ASSERT_TRUE(desktop->key(QStringLiteral("Escape")));

    askToUninstall(*this, app);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(desktop->key(QStringLiteral("ctrl+shift+s")));
    EXPECT_TRUE(app.waitFor(refused, 2)) << app.log().toStdString();
    ASSERT_TRUE(desktop->key(QStringLiteral("Return"))); // "Cancel"
    ASSERT_TRUE(app.waitFor(QStringLiteral("Uninstall cancelled"))) << app.log().toStdString();
    app.signal(SIGTERM);
    ASSERT_TRUE(app.waitForExit());
}

TEST_F(ShellEndToEnd, UninstallWhileRecordingDeletesTheDataAndQuits)
{
    const QString home = env.value(QStringLiteral("HOME"));
    const QString dataFolder = home + QStringLiteral("/data/Kelvara");
    // A folder of the user's that the data folder links to: it must survive.
    const QString exports = home + QStringLiteral("/Exports");
    QDir().mkpath(exports);
    QDir().mkpath(dataFolder);
    {
        QFile kept(exports + QStringLiteral("/Meeting.md"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    ASSERT_TRUE(QFile::link(exports, dataFolder + QStringLiteral("/Exports")));

    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    openPopover(app, 0);
    clickRecordButton(app);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    ASSERT_TRUE(desktop->key(QStringLiteral("Escape")));
    askToUninstall(*this, app);
    if (HasFatalFailure())
        return;
    // Focus leaves the default "Cancel" for "Uninstall".
    ASSERT_TRUE(desktop->key(QStringLiteral("Tab")));
    ASSERT_TRUE(desktop->key(QStringLiteral("space")));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Uninstalling"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-uninstall-done.png"))));
    ASSERT_TRUE(desktop->key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitForExit()) << app.log().toStdString();
    EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process().exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(dataFolder)) << app.log().toStdString();
    // The lines logged while quitting do not bring the log back.
    EXPECT_FALSE(QFileInfo::exists(env.value(QStringLiteral("XDG_STATE_HOME")) + QStringLiteral("/Kelvara")));
    EXPECT_FALSE(app.log().contains(QStringLiteral("Transcription Complete")));
    // Neither an empty settings file nor its folder stays behind.
    const QString settingsFolder = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Kelvara");
    EXPECT_FALSE(QFileInfo::exists(settingsFolder + QStringLiteral("/Kelvara.conf")));
    EXPECT_FALSE(QFileInfo::exists(settingsFolder));
    EXPECT_TRUE(QFile::exists(exports + QStringLiteral("/Meeting.md")));
    EXPECT_TRUE(QFileInfo(QStringLiteral(KELVARA_BINARY)).isExecutable());
}

// A press on no window of Kelvara's, as anywhere outside the open popover, closes it.
void expectAClickElsewhereClosesThePopover(ShellEndToEnd& t, Kelvara& app)
{
    const int hidden = int(app.log().count(QStringLiteral("Popover hidden")));
    ASSERT_TRUE(t.desktop->click(QPoint(40, 740)));
    EXPECT_TRUE(app.waitFor(QStringLiteral("Popover hidden"), hidden + 1)) << app.log().toStdString();
}

// The popover holds the pointer while it is open: the call offer that comes meanwhile still takes
// the first click on its button, which starts the recording, and the popover under it stays open.
TEST_F(ShellEndToEnd, TheCallOfferOverTheOpenPopoverStartsTheRecordingAtTheFirstClick)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    openPopover(app, 0);
    const qsizetype since = app.log().size();
    StandInZoom zoom(desktop->environment(env));
    ASSERT_TRUE(zoom.inCall()) << "the stand-in Zoom did not start recording";
    ASSERT_TRUE(app.waitFor(QStringLiteral("Offering to record: Zoom"))) << app.log().toStdString();
    const QRect button = app.waitForControl(QStringLiteral("Copy Consent Notice & Start"), since);
    ASSERT_FALSE(button.isEmpty()) << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-offer-over-open-popover.png"))));

    ASSERT_TRUE(desktop->click(button.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Popover hidden"))) << app.log().toStdString();
    EXPECT_FALSE(app.waitForControl(QStringLiteral("Stop & Transcribe"), since).isEmpty()) << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-offer-clicked-over-open-popover.png"))));
    expectAClickElsewhereClosesThePopover(*this, app);
}

// The same for a notice's button. Speak is on in a session without accessibility, so `kelvara
// --speak` is refused with a notice whose "Open Settings" opens the desktop's accessibility page:
// here a stand-in settings program that notes which page it was asked for.
TEST_F(ShellEndToEnd, ANoticesButtonOverTheOpenPopoverActsAtTheFirstClick)
{
    {
        QSettings settings(env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Kelvara/Kelvara.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("kelvara.dictation.enabled"), true);
    }
    const StandInSettingsProgram settingsProgram(env);
    ASSERT_TRUE(settingsProgram.ready());
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    openPopover(app, 0);
    const qsizetype since = app.log().size();
    QProcess speak;
    speak.setProcessEnvironment(desktop->environment(env));
    speak.start(QStringLiteral(KELVARA_BINARY), {QStringLiteral("--speak")});
    ASSERT_TRUE(runUntil([&] { return speak.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: Speak needs Accessibility access"))) << app.log().toStdString();
    const QRect button = app.waitForControl(QStringLiteral("Open Settings"), since);
    ASSERT_FALSE(button.isEmpty()) << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-notice-over-open-popover.png"))));

    ASSERT_TRUE(desktop->click(button.center()));
    EXPECT_EQ(settingsProgram.waitForPage(), "universal-access") << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Popover hidden"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-notice-clicked-over-open-popover.png"))));
    expectAClickElsewhereClosesThePopover(*this, app);
}

// Kelvara's own popup over a panel's card keeps the press there: the tray's menu, opened on the
// icon above the call offer, lies over the offer's buttons. A click on one of its commands there
// runs that command and starts no recording.
TEST_F(ShellEndToEnd, TheTraysMenuOverTheCallOfferTakesTheClickOnItsCommand)
{
    Kelvara app(*desktop, env);
    std::optional<StandInZoom> zoom;
    QRect button;
    ASSERT_NO_FATAL_FAILURE(offerZoomCall(app, zoom, QStringLiteral("Copy Consent Notice & Start"), button));

    QRect tray;
    ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20))) << "no tray icon";
    const qsizetype since = app.log().size();
    ASSERT_TRUE(desktop->click(tray.center(), 3));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Utility menu shown"))) << app.log().toStdString();
    // The menu's commands are logged once it has opened, the last one last.
    ASSERT_TRUE(runUntil([&] { return !app.menuItem(QStringLiteral("Quit Kelvara"), since).isEmpty(); }, std::chrono::seconds(30)))
        << app.log().toStdString();
    // Of the commands whose run shows in the log, the one over most of the button.
    struct Command {
        QString title;
        QString ran;
    };
    const Command commands[] = {{QStringLiteral("Reset Layout"), QStringLiteral("Notice: Layout reset")},
                                {QStringLiteral("Check for Updates…"), QStringLiteral("Notice: Updates come from your package manager")},
                                {QStringLiteral("Report an Issue…"), QStringLiteral("Diagnostics file written to")}};
    const Command* command = nullptr;
    QRect over;
    for (const Command& c : commands) {
        const QRect common = app.menuItem(c.title, since).intersected(button);
        if (common.width() * common.height() > over.width() * over.height()) {
            command = &c;
            over = common;
        }
    }
    ASSERT_NE(command, nullptr) << "no command of the menu lies over the offer's button\n" << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-menu-over-offer.png"))));

    ASSERT_TRUE(desktop->click(over.center()));
    ASSERT_TRUE(app.waitFor(command->ran)) << command->title.toStdString() << "\n" << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Recording started"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-menu-over-offer-clicked.png"))));
}

// The countdown that comes over the open popover when the recorded call ends: its Stop takes the
// first click and ends the recording there and then, not when the countdown runs out, and the
// popover under it stays open.
TEST_F(ShellEndToEnd, TheCountdownsStopOverTheOpenPopoverEndsTheRecordingAtTheFirstClick)
{
    Kelvara app(*desktop, env);
    std::optional<StandInZoom> zoom;
    QRect start;
    ASSERT_NO_FATAL_FAILURE(offerZoomCall(app, zoom, QStringLiteral("Start"), start));
    ASSERT_TRUE(desktop->click(start.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
    ASSERT_NO_FATAL_FAILURE(openPopover(app, 0));

    const qsizetype since = app.log().size();
    zoom->endCall();
    ASSERT_TRUE(runUntil([&] { return app.log().indexOf(QStringLiteral("Countdown:"), since) >= 0; }, std::chrono::seconds(40)))
        << app.log().toStdString();
    const QRect stop = app.waitForControl(QStringLiteral("Stop"), since);
    ASSERT_FALSE(stop.isEmpty()) << app.log().toStdString();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-countdown-over-open-popover.png"))));

    ASSERT_TRUE(desktop->click(stop.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Stop pressed on the countdown"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Recording ended"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Popover hidden"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-countdown-stopped-over-open-popover.png"))));
    expectAClickElsewhereClosesThePopover(*this, app);
}

namespace {
struct ShellWithoutTrayHost : ShellEndToEnd {
    bool withTrayHost() const override { return false; }

    struct Outcome {
        int code = -1;
        QString out;
        QString err;
    };
    // A second `kelvara` with these arguments, run to its end.
    Outcome command(const QStringList& arguments)
    {
        QProcess second;
        second.setProcessEnvironment(desktop->environment(env));
        second.start(QStringLiteral(KELVARA_BINARY), arguments);
        Outcome outcome;
        EXPECT_TRUE(runUntil([&] { return second.state() == QProcess::NotRunning; })) << arguments.join(' ').toStdString();
        outcome.code = second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
        outcome.out = QString::fromLocal8Bit(second.readAllStandardOutput());
        outcome.err = QString::fromLocal8Bit(second.readAllStandardError());
        return outcome;
    }
};
} // namespace

TEST_F(ShellWithoutTrayHost, ThePopoverOpensAsAWindowAtStart)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Tray icon shown")));
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-no-tray-host.png"))));
    clickRecordButton(app);
    EXPECT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
}

// Without a tray the utility menu hangs off the window's header: "Report an Issue…" from there
// writes the diagnostics file and, with no file manager on this desktop, says where it is.
TEST_F(ShellWithoutTrayHost, ReportAnIssueFromTheWindowsMenu)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    const QRect more = app.waitForControl(QStringLiteral("More"));
    ASSERT_FALSE(more.isEmpty()) << app.log().toStdString();
    ASSERT_TRUE(desktop->click(more.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Utility menu shown"))) << app.log().toStdString();
    // The menu's items are logged once it has opened, the last one last.
    ASSERT_TRUE(app.waitFor(QStringLiteral("menu item \"Quit Kelvara\""))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-no-tray-menu.png"))));
    const QRect rect = app.menuItem(QStringLiteral("Report an Issue…"));
    ASSERT_FALSE(rect.isEmpty()) << app.log().toStdString();
    for (const char* other : {"Reset Layout", "Uninstall Kelvara…", "Quit Kelvara"})
        EXPECT_TRUE(app.log().contains(QStringLiteral("menu item \"%1\"").arg(QString::fromUtf8(other)))) << other;
    ASSERT_TRUE(desktop->click(rect.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Diagnostics file written to"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Diagnostics file saved"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-no-tray-report-issue.png"))));
    const QRegularExpression written(QStringLiteral("Diagnostics file written to (\\S+)"));
    const QString path = written.match(app.log()).captured(1);
    EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    EXPECT_TRUE(path.startsWith(env.value(QStringLiteral("HOME")))) << path.toStdString();
}

// A tray host that starts after Kelvara: the icon appears and the window gives way to the popup.
TEST_F(ShellWithoutTrayHost, ATrayHostStartedLaterGetsTheIcon)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    ASSERT_TRUE(desktop->startTrayHost()) << desktop->error().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("A tray host appeared"))) << app.log().toStdString();
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    // As a user would, clicks the icon once it has come to rest: a popup opened within 0.1 s of the
    // icon's embedding was once shown but never drawn.
    app.settle();
    openPopover(app, 1);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("e2e-late-tray-host.png"))));
    // Looked for only among the controls the popup has laid out (its record button among them).
    const qsizetype popup = app.log().lastIndexOf(QStringLiteral("Popover shown"));
    ASSERT_FALSE(app.waitForControl(QStringLiteral("Start Listening"), popup).isEmpty()) << app.log().toStdString();
    EXPECT_TRUE(app.control(QStringLiteral("More"), popup).isEmpty()) << "the tray's right-click has the menu now";
    clickRecordButton(app);
    EXPECT_TRUE(app.waitFor(QStringLiteral("Recording started"))) << app.log().toStdString();
}

// The commands against the real program: Speak switched off (as it is until turned on) is refused
// with its reason; the help, the version and a mistyped option never reach the running Kelvara.
TEST_F(ShellWithoutTrayHost, TheCommandsSayWhatTheRunningKelvaraWontDo)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();

    const Outcome speak = command({QStringLiteral("--speak")});
    EXPECT_EQ(speak.code, 1) << speak.err.toStdString();
    EXPECT_EQ(speak.err, QStringLiteral("[Kelvara] Speak is turned off. Turn on \"Enable Speak\" in Kelvara's Settings, then try again.\n"));
    EXPECT_TRUE(app.waitFor(QStringLiteral("Refused the speak command: Speak is turned off."))) << app.log().toStdString();
    const Outcome pause = command({QStringLiteral("--pause")});
    EXPECT_EQ(pause.code, 1) << pause.err.toStdString();
    EXPECT_EQ(pause.err, QStringLiteral("[Kelvara] Nothing is recording. Start a recording in Kelvara, then pause it.\n"));
    EXPECT_TRUE(app.waitFor(QStringLiteral("Refused the pause command: Nothing is recording."))) << app.log().toStdString();

    for (const auto& [arguments, code] : {std::pair{QStringList{"--help"}, 0}, std::pair{QStringList{"--version"}, 0},
                                          std::pair{QStringList{"--bogus"}, 2}}) {
        const Outcome r = command(arguments);
        EXPECT_EQ(r.code, code) << arguments.join(' ').toStdString() << r.err.toStdString();
        EXPECT_FALSE((r.out + r.err).isEmpty()) << arguments.join(' ').toStdString();
    }
    // A plain second start still reaches it, and is the only request it heard.
    EXPECT_EQ(command({}).code, 0);
    EXPECT_TRUE(app.waitFor(QStringLiteral("Request on the instance socket: show"))) << app.log().toStdString();
    EXPECT_EQ(app.log().count(QStringLiteral("Request on the instance socket")), 1) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Speak command received"))) << app.log().toStdString();
}

// Speak turned on in a session whose accessibility switch is off (this desktop has no accessibility
// bus): the command says why and fails, and the running Kelvara shows the notice a Speak key shows.
TEST_F(ShellWithoutTrayHost, ASpeakCommandRefusedForAccessibilitySaysWhyAndFails)
{
    {
        QSettings settings(env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Kelvara/Kelvara.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("kelvara.dictation.enabled"), true);
    }
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    const Outcome speak = command({QStringLiteral("--speak")});
    EXPECT_EQ(speak.code, 1) << speak.err.toStdString();
    EXPECT_EQ(speak.err, QStringLiteral("[Kelvara] Speak needs Accessibility access. Turn on accessibility in your desktop's "
                                        "settings so Speak can insert your text.\n"));
    EXPECT_TRUE(speak.out.isEmpty()) << speak.out.toStdString();
    EXPECT_TRUE(app.waitFor(QStringLiteral("Notice: Speak needs Accessibility access"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Speak: listening"))) << app.log().toStdString();
}
