/*
 * Tests of how the meeting service starts and stops recordings, driven through MeetingFixture's
 * fakes: microphone, system audio, permissions, clock, calendar, free disk space and notices. A
 * start returns a Meeting value at once while the capture comes up in the background. The row is
 * written only once the capture runs, and a stop writes the end state. Several tests freeze the
 * start at a chosen point, using held starts or a Latch on the database or on the permission
 * answer. They then stop, release and settle to check that a late capture leaves no row, folder or
 * transcription behind. Others check refusals, their messages and log lines, pauses queued during
 * a start, capture failures that let recording go on, and notices.
 */
#include "MeetingTestSupport.h"

#include "core/capture/AudioCaptureError.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/common/Logging.h"
#include "core/common/StoredValues.h"
#include "core/store/KelvaraError.h"
#include "platform/audio/AudioPlatformError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>
#include <pulse/def.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class MeetingStartStop : public ::testing::Test, public MeetingFixture {
protected:
    // Counts every row in the meetings table inside a database read.
    qint64 rowCount()
    {
        return db().read([](SQLite::Database& d) { return Records::count<Meeting>(d); });
    }
    // An absent error reads as an empty string, so tests can compare message text directly.
    QString lastError() const { return recorder->lastError().value_or(QString()); }
    // The counter kept in the stored defaults, read as 0 when it was never written.
    qint64 recordingCount() const { return defaults->intValue(QStringLiteral("kelvara.recordingCount"), 0); }
};

// The message expected when a start arrives while another meeting is recording.
const QString kAlready = QStringLiteral("Already recording. Stop the current session first.");

} // namespace

TEST_F(MeetingStartStop, StartingTitleIsTheTypedOneElseTheCalendarsElseAPlaceholder)
{
    // Each case gives the typed title, the calendar's title, the expected title or its prefix,
    // whether the match is exact, and how many times the calendar should be asked.
    struct Case {
        std::optional<QString> typed;
        std::optional<QString> calendarTitle;
        QString expectedPrefix;
        bool exact;
        int calendarAsked;
    };
    // A typed title wins even when it is only a space, and the calendar is not asked. An empty
    // string counts as no title, just like nullopt, so the calendar is asked once. With no
    // calendar title (nullopt or empty) the title is "Notes — " followed by more text, so only the
    // prefix is checked.
    const Case cases[] = {
        {QStringLiteral("Weekly sync"), QStringLiteral("Board review"), QStringLiteral("Weekly sync"), true, 0},
        {QStringLiteral(" "), QStringLiteral("Board review"), QStringLiteral(" "), true, 0},
        {QString(), QStringLiteral("Board review"), QStringLiteral("Board review"), true, 1},
        {std::nullopt, QStringLiteral("Board review"), QStringLiteral("Board review"), true, 1},
        {QString(), std::nullopt, QStringLiteral("Notes \u2014 "), false, 1},
        {std::nullopt, QString(), QStringLiteral("Notes \u2014 "), false, 1},
    };
    for (const Case& c : cases) {
        // Reset per case so the asked count reflects this start only.
        calendar.title = c.calendarTitle;
        calendar.asked = 0;
        const auto meeting = service->startMeeting(std::nullopt, c.typed, std::nullopt);
        ASSERT_TRUE(meeting.has_value());
        if (c.exact)
            EXPECT_EQ(meeting->title, c.expectedPrefix);
        else
            EXPECT_TRUE(meeting->title.startsWith(c.expectedPrefix)) << meeting->title.toStdString();
        EXPECT_EQ(calendar.asked.load(), c.calendarAsked);
        // Settling lets the capture come up and the row be written, so the stored title can be
        // compared with the one returned.
        settle();
        EXPECT_EQ(fetchMeeting(db(), meeting->id)->title, meeting->title);
        // Stopping between cases keeps the next start from being refused as already recording.
        service->stopActiveMeeting();
        settle();
    }
}

TEST_F(MeetingStartStop, StartReturnsAtOnceAndTheRowAppearsOnlyOnceTheCaptureRuns)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    // Holding the system-audio start keeps the capture from coming up, so the state between the
    // returned value and the row can be inspected.
    system.holdStarts(true);
    const auto meeting = service->startMeeting(QStringLiteral("mic-7"), QStringLiteral("Weekly sync"), folder.id);
    ASSERT_TRUE(meeting.has_value());
    EXPECT_EQ(meeting->status, MeetingStatus::recording);
    // The start time is the fake clock at the moment of the call, and the clock has not moved
    // since.
    EXPECT_EQ(meeting->startedAt, clock.now());
    EXPECT_EQ(meeting->projectID, folder.id);
    EXPECT_FALSE(meeting->endedAt.has_value());
    const QFileInfo dir(meeting->audioDirectory);
    // The audio folder lies directly under the audio root. It is named by a UUID other than the
    // meeting id, in upper case.
    EXPECT_EQ(dir.absolutePath(), QDir(audioRoot()).absolutePath());
    EXPECT_NE(dir.fileName(), uuidText(meeting->id));
    EXPECT_TRUE(uuidFromText(dir.fileName()).has_value());
    EXPECT_EQ(dir.fileName(), dir.fileName().toUpper());
    EXPECT_EQ(service->currentMeetingId(), meeting->id);

    // Once the held start is waiting the service has gone as far as it can; a row count of 0 shows
    // the row is not inserted before the capture runs.
    ASSERT_TRUE(runUntil([&] { return system.startsWaiting() > 0; }));
    processEvents();
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(recorder->isRecording());

    // Releasing lets the capture come up; the row then written must equal the returned meeting in
    // every field.
    system.releaseStarts();
    settle();
    const auto row = fetchMeeting(db(), meeting->id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(*row, *meeting);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPaused());
    EXPECT_EQ(recorder->recordingStartedAt(), clock.now());
    EXPECT_FALSE(recorder->lastError().has_value());
    // Once the capture runs, auto-stop monitoring is on and the folder exists on disk.
    EXPECT_TRUE(autoStop->isMonitoring());
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(capture->audioDirectory(), meeting->audioDirectory);
    EXPECT_TRUE(QFileInfo(meeting->audioDirectory).isDir());
}

// A pause (shortcut or "kelvara --pause") that comes while the devices are still coming up.
TEST_F(MeetingStartStop, APauseAskedForWhileTheRecordingStartsIsAppliedOnceItRuns)
{
    // Each case sets how many toggles arrive while the microphone is coming up, whether that start
    // then fails, and whether the recording should end up paused.
    struct Case {
        const char* name;
        int toggles;     // while the microphone is still coming up
        bool startFails; // the microphone then fails to start
        bool pausedAfter;
    };
    const Case cases[] = {
        {"one toggle pauses", 1, false, true},
        {"a second toggle withdraws it", 2, false, false},
        {"a start that fails drops it", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holding the microphone's start makes the toggles land while the recording is still
        // starting.
        mic.holdStarts(true);
        if (c.startFails)
            mic.failNextStarts(1, QStringLiteral("engine exploded"));
        const auto meeting = service->startMeeting(std::nullopt, QStringLiteral("Standup"), std::nullopt);
        ASSERT_TRUE(meeting.has_value());
        ASSERT_TRUE(runUntil([&] { return mic.startsWaiting() > 0; }));
        processEvents();
        ASSERT_FALSE(recorder->isRecording());
        // Toggles before the recording runs only queue a pause: an odd count leaves one queued and
        // an even count cancels it, and nothing is paused yet.
        for (int i = 0; i < c.toggles; ++i)
            recorder->togglePause();
        EXPECT_EQ(recorder->isPauseQueued(), c.toggles % 2 == 1);
        EXPECT_FALSE(recorder->isPaused());
        mic.releaseStarts();
        settle();
        // A failed start leaves nothing recording and drops the queued pause; a successful one
        // applies it to both the recorder and the capture.
        EXPECT_EQ(capture->isRecording(), !c.startFails);
        EXPECT_EQ(recorder->isRecording(), !c.startFails);
        EXPECT_EQ(recorder->isPaused(), c.pausedAfter);
        EXPECT_EQ(capture->isPaused(), c.pausedAfter);
        // Whatever happened, the queue is empty once the start has ended.
        EXPECT_FALSE(recorder->isPauseQueued());
        // A pause that was applied is an ordinary one: the next toggle resumes.
        if (c.pausedAfter) {
            recorder->togglePause();
            EXPECT_FALSE(recorder->isPaused());
            EXPECT_FALSE(capture->isPaused());
        }
        // Stopping and settling returns the fixture to idle for the next case.
        service->stopActiveMeeting();
        settle();
    }
    // With no start under way, a toggle does nothing and is not kept for the next recording.
    recorder->togglePause();
    EXPECT_FALSE(recorder->isPauseQueued());
    start(QStringLiteral("Later"));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_FALSE(recorder->isPaused());
    EXPECT_FALSE(capture->isPaused());
}

TEST_F(MeetingStartStop, ASecondStartIsRefusedAndTheRunningMeetingStaysUntouched)
{
    // The fixture's start settles, so the first meeting is already recording when the second start
    // comes.
    const auto first = start(QStringLiteral("First"));
    ASSERT_TRUE(capture->isRecording());
    const auto second = start(QStringLiteral("Second"));
    // The refused start still returns a meeting with a fresh id, but it never becomes current and
    // never gets a row.
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->id, first->id);
    EXPECT_EQ(service->currentMeetingId(), first->id);
    EXPECT_EQ(lastError(), kAlready);
    EXPECT_EQ(rowCount(), 1);
    // The capture stays bound to the first meeting throughout.
    EXPECT_EQ(capture->meetingId(), first->id);
    EXPECT_TRUE(capture->isRecording());
    EXPECT_TRUE(recorder->isRecording());

    service->stopActiveMeeting();
    // The stop acts on the first meeting only; the second has no row to close.
    EXPECT_EQ(fetchMeeting(db(), first->id)->status, MeetingStatus::transcribing);
    EXPECT_FALSE(fetchMeeting(db(), second->id).has_value());
}

TEST_F(MeetingStartStop, RefusedStartsLeaveNoRowNoMeetingAndAResetCapture)
{
    // Each case names a failure, sets it up on the fixture, and gives the exact message the user
    // should see.
    struct Case {
        const char* name;
        std::function<void(MeetingStartStop&)> arrange;
        QString message;
    };
    const Case cases[] = {
        {"microphone denied",
         [](MeetingStartStop& t) { t.permissions.setMicrophoneStatus(MicrophoneAuthorization::denied); },
         QStringLiteral("Microphone denied. Check your microphone in your desktop's sound settings.")},
        {"microphone refused when asked",
         [](MeetingStartStop& t) {
             // Undetermined status makes the service ask; answering false gives the same message
             // as a standing denial.
             t.permissions.setMicrophoneStatus(MicrophoneAuthorization::notDetermined);
             t.permissions.setRequestAnswer(false);
         },
         QStringLiteral("Microphone denied. Check your microphone in your desktop's sound settings.")},
        // Nothing had started: the message says so, not that a recording stopped.
        {"disk nearly full", [](MeetingStartStop& t) { t.freeSpace = 100 * 1048576; },
         QStringLiteral("Recording failed: Almost out of storage (100 MB remaining). Recording didn't start. Free up space "
                        "and try again.")},
        {"disk full", [](MeetingStartStop& t) { t.freeSpace = 0; },
         QStringLiteral("Recording failed: Your computer is out of storage. Recording didn't start. Free up space and try "
                        "again.")},
        {"engine fails", [](MeetingStartStop& t) { t.mic.failNextStarts(1, QStringLiteral("engine exploded")); },
         QStringLiteral("Recording failed: engine exploded")},
        {"sound server silent", [](MeetingStartStop& t) { t.mic.setServerUnreachable(true); },
         QStringLiteral("Recording failed: Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.")},
        {"microphone format unusable", [](MeetingStartStop& t) { t.mic.setFormat({0, 0}, false); },
         QStringLiteral("Recording failed: Microphone audio format not supported. Try a different mic.")},
    };
    // Every condition any case may set is reset first, because the fixture keeps each case's
    // changes.
    for (const Case& c : cases) {
        // The arrange functions take the fixture by reference, so the test passes itself.
        MeetingStartStop& self = *this;
        permissions.setMicrophoneStatus(MicrophoneAuthorization::authorized);
        permissions.setRequestAnswer(true);
        freeSpace.reset();
        mic.setServerUnreachable(false);
        mic.setFormat({48000, 1}, false);
        c.arrange(self);
        // The capture collects this category's messages for the rest of the case.
        LogCapture log("com.kelvara.MeetingService");
        const auto meeting = start(QStringLiteral("Weekly sync"));
        // A refused start still returns a value; the refusal shows only in the error, the log and
        // the absent state below.
        ASSERT_TRUE(meeting.has_value()) << c.name;
        EXPECT_EQ(lastError(), c.message) << c.name;
        // What the user was shown is in the log that an issue report reads later.
        EXPECT_EQ(log.messages(QtWarningMsg), QStringList{QStringLiteral("Recording did not start: ") + c.message}) << c.name;
        // A refusal leaves no row, no current meeting, a capture bound to nothing and no auto-stop
        // monitoring.
        EXPECT_EQ(rowCount(), 0) << c.name;
        EXPECT_FALSE(service->currentMeetingId().has_value()) << c.name;
        EXPECT_FALSE(capture->isRecording()) << c.name;
        EXPECT_FALSE(capture->meetingId().has_value()) << c.name;
        EXPECT_FALSE(recorder->isRecording()) << c.name;
        EXPECT_FALSE(autoStop->isMonitoring()) << c.name;
    }
    // The capture is usable again afterwards.
    permissions.setMicrophoneStatus(MicrophoneAuthorization::authorized);
    freeSpace.reset();
    mic.setServerUnreachable(false);
    mic.setFormat({48000, 1}, false);
    const auto meeting = start(QStringLiteral("Weekly sync"));
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(rowCount(), 1);
}

// The failure that the Listen tab shows is in the log as well, the meeting's folder in it kept
// out of issue reports.
TEST_F(MeetingStartStop, AnAudioFolderThatCannotBeMadeIsNamedInTheLog)
{
    // Replacing the audio root with a plain file makes creating the meeting's folder inside it
    // fail with "Not a directory".
    ASSERT_TRUE(QDir(audioRoot()).removeRecursively());
    QFile blocker(audioRoot());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log("com.kelvara.MeetingService");
    const auto meeting = start(QStringLiteral("Weekly sync"));
    ASSERT_TRUE(meeting.has_value());
    // The placeholder is filled with the meeting's folder path for the shown text.
    const QString shown = QStringLiteral("Recording failed: Could not create the audio folder %1: Not a directory");
    EXPECT_EQ(lastError(), shown.arg(meeting->audioDirectory));
    const QStringList warnings = log.messages(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1);
    // The log carries the path wrapped by privateText, and redacting the line swaps that for
    // "<private>", so the path stays out of issue reports.
    EXPECT_EQ(warnings[0], QStringLiteral("Recording did not start: ") + shown.arg(Logging::privateText(meeting->audioDirectory)));
    EXPECT_EQ(Logging::redacted(warnings[0]), QStringLiteral("Recording did not start: ") + shown.arg(QStringLiteral("<private>")));
    EXPECT_EQ(rowCount(), 0);
    EXPECT_FALSE(capture->isRecording());
    // The blocking file is removed once the checks are done.
    ASSERT_TRUE(QFile::remove(audioRoot()));
}

TEST(MeetingStartClosed, WithoutADatabaseTheStartFailsAndNothingRecords)
{
    // A fixture built with false has no open database, so the start is refused before any device
    // is touched.
    MeetingFixture f(false);
    const auto meeting = f.start(QStringLiteral("Weekly sync"));
    ASSERT_TRUE(meeting.has_value());
    // Refused up front: the message says nothing started (a full disk at launch leaves no database).
    EXPECT_EQ(f.recorder->lastError(),
              QStringLiteral("Recording didn't start: Kelvara couldn't open your transcripts. Try again once they open."));
    EXPECT_FALSE(f.capture->isRecording());
    EXPECT_FALSE(f.system.isStreaming());
    EXPECT_FALSE(f.recorder->isRecording());
    EXPECT_FALSE(f.service->currentMeetingId().has_value());
    EXPECT_FALSE(f.monitor->isMonitoring());
    EXPECT_FALSE(f.autoStop->isMonitoring());

    // A stop now only stops and clears: no count, no model check.
    f.service->stopActiveMeeting();
    f.settle();
    EXPECT_EQ(f.defaults->intValue(QStringLiteral("kelvara.recordingCount"), 0), 0);
    EXPECT_TRUE(f.modelChecks.isEmpty());
    EXPECT_EQ(f.callEnd.stops, 1);
}

TEST_F(MeetingStartStop, AFailedInsertKeepsRecordingWithItsMessage)
{
    // The trigger aborts every insert into meetings with a disk error, so the row write fails
    // while the capture is up.
    db().write([](SQLite::Database& d) {
        d.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    });
    LogCapture log("com.kelvara.MeetingService");
    const auto meeting = start(QStringLiteral("Weekly sync"));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to save meeting to database: ")));
    EXPECT_EQ(lastError(), QStringLiteral("Recording started but failed to save to database. Stop and retry."));
    // Recording goes on without a row, and the meeting stays current so the user can stop it.
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(service->currentMeetingId(), meeting->id);
    EXPECT_EQ(rowCount(), 0);
}

TEST_F(MeetingStartStop, StopStoresTheEndStateCountsAndAsksForTheModelCheck)
{
    const auto meeting = start(QStringLiteral("Weekly sync"));
    // 90.7 s of recording with sound in it.
    for (int s = 0; s < 90; ++s) {
        mic.playTone(440, 0.3, 1.0);
        advanceSeconds(1);
    }
    clock.advance(700);
    // Audible seconds are read before the stop so they can be compared with what the stop stores.
    const qint64 audible = monitor->activeAudioSeconds();
    EXPECT_GT(audible, 0);

    service->stopActiveMeeting();
    const auto row = fetchMeeting(db(), meeting->id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, MeetingStatus::transcribing);
    // The end time is the fake clock at the stop, since it has not moved since.
    EXPECT_EQ(row->endedAt, clock.now());
    EXPECT_EQ(row->durationSeconds, 90);
    EXPECT_EQ(row->activeAudioSeconds, audible);
    EXPECT_EQ(row->title, QStringLiteral("Weekly sync"));
    EXPECT_EQ(recordingCount(), 1);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->recordingStartedAt().has_value());
    EXPECT_FALSE(service->currentMeetingId().has_value());
    EXPECT_FALSE(capture->isRecording());
    EXPECT_FALSE(autoStop->isMonitoring());
    // The call-end hook ran once; the model check has not yet been asked for.
    EXPECT_EQ(callEnd.stops, 1);
    EXPECT_TRUE(modelChecks.isEmpty()); // asked on the main thread, later
    processEvents();
    EXPECT_EQ(modelChecks, QStringList{QStringLiteral("post-recording health check")});

    // A second stop stops again but counts and writes nothing.
    const auto before = fetchMeeting(db(), meeting->id);
    service->stopActiveMeeting();
    processEvents();
    EXPECT_EQ(recordingCount(), 1);
    // The second stop runs the call-end hook again but neither counts nor asks for another model
    // check.
    EXPECT_EQ(callEnd.stops, 2);
    EXPECT_EQ(modelChecks.size(), 1);
    EXPECT_EQ(fetchMeeting(db(), meeting->id)->endedAt, before->endedAt);
}

TEST_F(MeetingStartStop, AFailedEndStateWriteIsReportedAndTheRestStillHappens)
{
    const auto meeting = start(QStringLiteral("Weekly sync"));
    // The trigger is added after the start, so the insert succeeded and only the stop's update
    // fails.
    db().write([](SQLite::Database& d) {
        d.exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON meetings BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    });
    LogCapture log("com.kelvara.MeetingService");
    advanceSeconds(3);
    service->stopActiveMeeting();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to save meeting end state: ")));
    EXPECT_EQ(lastError(), QStringLiteral("Meeting stopped but failed to save. Your audio is preserved."));
    // Counting and clearing the current meeting still happen despite the failed write.
    EXPECT_EQ(recordingCount(), 1);
    EXPECT_FALSE(service->currentMeetingId().has_value());
    processEvents();
    EXPECT_EQ(modelChecks.size(), 1);
    // The audio folder stays on disk, as the message promises.
    EXPECT_TRUE(QFileInfo(meeting->audioDirectory).isDir());
}

TEST_F(MeetingStartStop, CaptureFailuresKeepTheRecordingStateWhileTheCaptureRuns)
{
    const QString notResponding =
        QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.");
    // A failure after which the capture goes on; the pause or resume after it that works takes the
    // row away again.
    struct Case {
        const char* name;
        bool pausedBefore;
        // Makes it fail; true when the toggle that follows is what fails.
        std::function<bool(MeetingStartStop&, const QUuid&)> fail;
        QString message;
    };
    // The first two cases report a failure straight to the service. The others make the fake
    // microphone fail so that the next toggle fails.
    const Case cases[] = {
        {"a lost buffer", false,
         [](MeetingStartStop& t, const QUuid& id) {
             t.service->captureDidFail(id, AudioPlatformError(QStringLiteral("buffer lost")));
             return false;
         },
         QStringLiteral("buffer lost")},
        {"a server that stops answering while it records", false,
         [](MeetingStartStop& t, const QUuid& id) {
             // A server-unreachable error with a timeout code: its detailed text is replaced by
             // the fixed sound-server message, with no "Recording failed" prefix since recording
             // goes on.
             t.service->captureDidFail(id, AudioPlatformError::serverUnreachable(
                                               QStringLiteral("Could not resume the recording: the sound server "
                                                              "(unix:/run/user/1000/pulse/native) did not answer within 5 s"),
                                               PA_ERR_TIMEOUT));
             return false;
         },
         notResponding},
        {"a resume the server does not answer", true,
         [](MeetingStartStop& t, const QUuid&) {
             t.mic.setServerUnreachable(true);
             return true;
         },
         notResponding},
        {"a pause the server does not answer", false,
         [](MeetingStartStop& t, const QUuid&) {
             t.mic.setServerUnreachable(true);
             return true;
         },
         notResponding},
        {"a resume the microphone refuses", true,
         [](MeetingStartStop& t, const QUuid&) {
             t.mic.failNextStarts(1, QStringLiteral("Input went away"));
             return true;
         },
         QStringLiteral("Input went away")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meeting = start(QStringLiteral("Weekly sync"));
        ASSERT_TRUE(meeting.has_value());
        const auto startedAt = recorder->recordingStartedAt();
        if (c.pausedBefore) {
            recorder->togglePause();
            settle();
            ASSERT_TRUE(recorder->isPaused());
        }
        // The case returns true when the failure waits for a toggle, which the test then makes.
        const bool toggled = c.fail(*this, meeting->id);
        if (toggled)
            recorder->togglePause();
        settle();
        // A resume that fails leaves the recording paused; a pause that fails pauses it all the same.
        const bool paused = c.pausedBefore || toggled;
        EXPECT_EQ(lastError(), c.message);
        EXPECT_TRUE(recorder->isRecording());
        EXPECT_EQ(recorder->isPaused(), paused);
        EXPECT_TRUE(capture->isRecording());
        EXPECT_EQ(capture->isPaused(), paused);
        // The failure neither restarts nor ends the recording: the start time, current meeting and
        // "recording" row all stay.
        EXPECT_EQ(recorder->recordingStartedAt(), startedAt);
        EXPECT_EQ(service->currentMeetingId(), meeting->id);
        EXPECT_EQ(fetchMeeting(db(), meeting->id)->status, MeetingStatus::recording);

        // The server answers again: the next pause or resume works and the row goes.
        mic.setServerUnreachable(false);
        recorder->togglePause();
        settle();
        EXPECT_EQ(recorder->isPaused(), !paused);
        EXPECT_EQ(capture->isPaused(), !paused);
        EXPECT_FALSE(recorder->lastError().has_value()) << lastError().toStdString();
        service->stopActiveMeeting();
        settle();
    }

    // A full disk at a rotation ends the recording through the stop (the transcription that
    // follows clears the message again when it starts).
    const auto meeting = start(QStringLiteral("Weekly sync"));
    // Every change of the error is recorded ("-" for cleared), so the first message survives being
    // cleared later.
    QStringList errors;
    QObject scope;
    QObject::connect(recorder.get(), &RecordingCoordinator::lastErrorChanged, &scope,
                     [&] { errors << recorder->lastError().value_or(QStringLiteral("-")); });
    // 10 MB free; advancing 31 seconds passes the 30-second chunk rotation, where the full disk
    // ends the recording.
    freeSpace = 10 * 1048576;
    advanceSeconds(31);
    settle();
    ASSERT_FALSE(errors.isEmpty());
    // The first message is the storage error for 10 MB, prefixed because the recording ended.
    EXPECT_EQ(errors[0], QStringLiteral("Recording failed: ") + KelvaraError::insufficientStorage(10).description());
    EXPECT_FALSE(capture->isRecording());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->recordingStartedAt().has_value());
    EXPECT_FALSE(service->currentMeetingId().has_value());
    // Closed by the stop (the transcription may have moved its status on since).
    EXPECT_TRUE(fetchMeeting(db(), meeting->id)->endedAt.has_value());
    EXPECT_NE(fetchMeeting(db(), meeting->id)->status, MeetingStatus::recording);
    // Each stop counts once: one recording per case plus this last one.
    EXPECT_EQ(recordingCount(), int(std::size(cases)) + 1);
}

TEST(MeetingErrors, FriendlyAudioErrorTexts)
{
    const QString notResponding =
        QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.");
    const QString notFound = QStringLiteral("Microphone not found. Make sure your microphone is plugged in and enabled in "
                                            "your desktop's sound settings.");
    const QString blocked = QStringLiteral("Microphone access blocked. Check your microphone in your desktop's sound settings.");
    const QString formatError = AudioCaptureError(AudioCaptureError::Kind::formatError).description();
    // Each case maps "does the recording go on" to a message; the two expected texts cover both
    // answers.
    struct Case {
        std::function<QString(bool recordingGoesOn)> text;
        QString ended;  // the recording failed (a start, a full disk)
        QString goesOn; // the recording outlived it
    };
    // Binds one error into a function of that flag that asks the service for its message.
    auto of = [](auto error) { return [error](bool goesOn) { return MeetingService::friendlyAudioError(error, goesOn); }; };
    // A missing source and denied access give fixed texts with no prefix either way. Any other
    // error gets "Recording failed: " only when the recording ended, and a timed-out or
    // unreachable server always reads as the fixed sound-server text.
    const Case cases[] = {
        {of(AudioPlatformError(QStringLiteral("no source"), PA_ERR_NOENTITY)), notFound, notFound},
        {of(AudioPlatformError(QStringLiteral("denied"), PA_ERR_ACCESS)), blocked, blocked},
        {of(AudioPlatformError(QStringLiteral("Write failed"), 7)), QStringLiteral("Recording failed: Write failed"),
         QStringLiteral("Write failed")},
        {of(AudioCaptureError(AudioCaptureError::Kind::formatError)), QStringLiteral("Recording failed: ") + formatError,
         formatError},
        {of(std::runtime_error("plain")), QStringLiteral("Recording failed: plain"), QStringLiteral("plain")},
        // The server's socket means nothing to the user: the server is named as everywhere else.
        {of(AudioPlatformError::serverUnreachable(QStringLiteral("Could not resume the recording: the sound server "
                                                                 "(unix:/run/user/1000/pulse/native) did not answer within 5 s"),
                                                  PA_ERR_TIMEOUT)),
         QStringLiteral("Recording failed: ") + notResponding, notResponding},
        {of(AudioCaptureError(AudioCaptureError::Kind::soundServerNotResponding)), QStringLiteral("Recording failed: ") + notResponding,
         notResponding},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text(false), c.ended);
        EXPECT_EQ(c.text(true), c.goesOn);
    }
    // Without saying, the recording failed.
    EXPECT_EQ(MeetingService::friendlyAudioError(std::runtime_error("plain")), QStringLiteral("Recording failed: plain"));
}

TEST_F(MeetingStartStop, SpeechModelNoticeAtStart)
{
    struct Case {
        // Each case pairs a speech-model state with the notice title expected at start, or none.
        SpeechModelAvailability availability;
        std::optional<QString> title;
    };
    const Case cases[] = {
        {SpeechModelAvailability::installed, std::nullopt},
        {SpeechModelAvailability::unsupported, std::nullopt},
        {SpeechModelAvailability::unknown, std::nullopt},
        {SpeechModelAvailability::downloading, QStringLiteral("Speech model downloading")},
        {SpeechModelAvailability::notInstalled, QStringLiteral("Recording works, transcription needs a download")},
    };
    for (const Case& c : cases) {
        // Installed, unsupported and unknown show nothing; downloading and not installed show one
        // notice each.
        speech.setAvailability(c.availability);
        // Cleared so only this start's notices are counted.
        shown.clear();
        start(QStringLiteral("Weekly sync"));
        if (!c.title) {
            EXPECT_TRUE(shown.empty()) << rawValue(c.availability).toStdString();
        } else {
            ASSERT_EQ(shown.size(), 1u);
            const Notice& n = shown[0];
            EXPECT_EQ(n.title, *c.title);
            EXPECT_EQ(n.icon, QStringLiteral("arrow.down.circle"));
            if (c.availability == SpeechModelAvailability::downloading) {
                EXPECT_EQ(n.iconColor, NoticeColor::systemTeal);
                EXPECT_EQ(n.body, QStringLiteral("Recording works. This meeting will be transcribed automatically once "
                                                 "the speech model (PocketSphinx, US English) finishes installing."));
                EXPECT_FALSE(n.hasPrimaryButton());
                EXPECT_EQ(n.autoDismissSeconds, 10);
            } else {
                EXPECT_EQ(n.iconColor, NoticeColor::systemOrange);
                EXPECT_EQ(n.body, QStringLiteral("The speech model (PocketSphinx, US English) isn't installed. This recording "
                                                 "is saved and will be transcribed once the model is installed."));
                EXPECT_EQ(n.primaryButton, QStringLiteral("Download Model"));
                EXPECT_EQ(n.autoDismissSeconds, 12);
                // The not-installed notice's button starts exactly one download retry.
                notices->pressPrimary();
                EXPECT_EQ(downloadRetries.load(), 1);
            }
        }
        // Stop and wait for transcription so the next case starts from an idle service.
        service->stopActiveMeeting();
        transcription->waitUntilIdle();
        settle();
    }
}

TEST_F(MeetingStartStop, RecordingWindowsIncludeTheRunningMeeting)
{
    const auto meeting = start(QStringLiteral("Weekly sync"));
    // A row left in recording by an earlier crash.
    Meeting crashed = makeMeeting(QStringLiteral("old"), clock.now().addSecs(-600), MeetingStatus::recording);
    insertMeeting(db(), crashed);
    advanceSeconds(5);
    // Over the last hour only the running meeting's window comes back, open-ended; the leftover
    // row is not counted.
    const auto windows = service->recordingWindows(clock.now().addSecs(-3600), clock.now());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].first, meeting->startedAt);
    EXPECT_FALSE(windows[0].second.has_value());
}

TEST_F(MeetingStartStop, TheActiveMeetingCannotBeDeleted)
{
    const auto meeting = start(QStringLiteral("Weekly sync"));
    auto row = *fetchMeeting(db(), meeting->id);
    // Deletion is refused because the meeting is the current one, whatever status its row holds.
    EXPECT_FALSE(service->canDelete(row));
    row.status = MeetingStatus::complete; // even when its row says otherwise
    EXPECT_FALSE(service->canDelete(row));
    // Deleting fails and leaves both the row and the audio folder.
    EXPECT_FALSE(service->deleteMeeting(meeting->id, true));
    EXPECT_TRUE(fetchMeeting(db(), meeting->id).has_value());
    EXPECT_TRUE(QFileInfo(meeting->audioDirectory).isDir());
}

// Record copies the consent notice as the start is asked for; where the clipboard kept the user's
// own text, the notice saying so waits for the start, and says the recording started only where
// one did (a microphone takes seconds to come up, and may fail).
TEST_F(MeetingStartStop, TheConsentNoticeKeptOffTheClipboardSaysTheRecordingStartedOnlyOnceItHas)
{
    // How the start ends: it runs, the microphone fails, a stop comes while it starts, or it is
    // refused because another recording runs.
    enum class End { runs, microphoneFails, stoppedWhileStarting, refusedWhileRecording };
    struct Case {
        const char* name;
        End end;
        QString body;
    };
    const QString keptOff = QStringLiteral("Your desktop kept the notice off the clipboard. Press Copy to copy it.");
    const Case cases[] = {
        {"the recording runs", End::runs,
         QStringLiteral("Recording has started, but your desktop kept the notice off the clipboard. Press Copy to copy it.")},
        {"the microphone fails", End::microphoneFails, keptOff},
        {"stopped while the microphone came up", End::stoppedWhileStarting, keptOff},
        // Another recording runs, but this start did nothing.
        {"refused as one records already", End::refusedWhileRecording, keptOff},
    };
    // The copier reports failure at once, as if the desktop kept the notice off the clipboard.
    const auto keptOffTheClipboard = [](const QString&, std::function<void(CopyOutcome)> done) { done(CopyOutcome::failed); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Another recording is started first so this start is refused.
        if (c.end == End::refusedWhileRecording)
            start(QStringLiteral("Running"));
        const int before = notices->shownCount();
        mic.holdStarts(true);
        if (c.end == End::microphoneFails)
            mic.failNextStarts(1, QStringLiteral("engine exploded"));

        ASSERT_TRUE(service->startMeeting(std::nullopt, QStringLiteral("Standup"), std::nullopt).has_value());
        // The notice waits on whenStartEnds, which reports whether the start produced a recording,
        // so the "has started" wording is chosen only after the microphone is up.
        ConsentNoticeService::copyToClipboard(QStringLiteral("This meeting is being transcribed."), keptOffTheClipboard, *notices,
                                              ConsentNoticeService::Occasion::recordingStarts, {},
                                              [this](std::function<void(bool)> done) { recorder->whenStartEnds(std::move(done)); });
        // A refused start never reaches the microphone, so there is no held start to wait for.
        if (c.end != End::refusedWhileRecording) {
            ASSERT_TRUE(runUntil([&] { return mic.startsWaiting() > 0; }));
            processEvents();
            // While the microphone is held no notice may appear yet.
            EXPECT_EQ(notices->shownCount(), before) << "told before the microphone is up";
            if (c.end == End::stoppedWhileStarting)
                service->stopActiveMeeting();
            mic.releaseStarts();
        }
        settle();
        ASSERT_TRUE(runUntil([&] { return notices->shownCount() > before; }));
        ASSERT_TRUE(notices->current().has_value());
        EXPECT_EQ(notices->current()->title, QStringLiteral("Couldn't copy the consent notice"));
        EXPECT_EQ(notices->current()->body.toStdString(), c.body.toStdString());
        // In the refused case the earlier recording still runs; only a start that ran leaves this
        // one recording.
        EXPECT_EQ(recorder->isRecording(), c.end == End::runs || c.end == End::refusedWhileRecording);

        // Undo the hold and the notice, then stop, so the next case starts clean.
        mic.holdStarts(false);
        notices->dismiss();
        service->stopActiveMeeting();
        settle();
    }
}

TEST_F(MeetingStartStop, StoppingBeforeTheCaptureIsUpPublishesNothingAfterwards)
{
    // The stop comes while the system audio is still coming up: the microphone already records.
    system.holdStarts(true);
    // Only the system-audio start is held, so the microphone is already recording when the stop
    // comes.
    const auto meeting = service->startMeeting(std::nullopt, QStringLiteral("Quick"), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return system.startsWaiting() > 0; }));
    service->stopActiveMeeting();
    // The stop counts the recording even though the capture never fully came up.
    EXPECT_EQ(recordingCount(), 1);
    system.releaseStarts();
    settle();
    transcription->waitUntilIdle();
    settle();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(autoStop->isMonitoring());
    EXPECT_FALSE(service->currentMeetingId().has_value());
    EXPECT_FALSE(capture->isRecording());
    // The stop found no row to close, so none is written after it: a row inserted now would stay
    // "recording" with nothing left to finish it.
    EXPECT_FALSE(fetchMeeting(db(), meeting->id).has_value());
    // Nothing was kept: no folder stays behind and nothing is transcribed for the meeting.
    EXPECT_FALSE(QFileInfo::exists(meeting->audioDirectory));
    // No recogniser call and no chunk session show that no audio was handed on for transcription.
    EXPECT_TRUE(speech.calls().empty());
    EXPECT_FALSE(recorder->lastError().has_value());
    EXPECT_EQ(chunks->sessionCount(), 0);
}

TEST_F(MeetingStartStop, AStopQueuedWhileTheMicrophoneComesUpKeepsNothingAndTheMainThreadGoesOn)
{
    mic.holdStarts(true);
    // The microphone's start is held, so the stop arrives before any capture runs.
    const auto meeting = service->startMeeting(std::nullopt, QStringLiteral("Quick"), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return mic.startsWaiting() > 0; }));
    service->stopActiveMeeting();
    EXPECT_EQ(mic.startsWaiting(), 1); // the stop did not wait for the sound server
    mic.releaseStarts();
    settle();
    transcription->waitUntilIdle();
    settle();
    EXPECT_FALSE(capture->isRecording());
    // The system-audio start is never attempted once a stop is queued.
    EXPECT_EQ(system.startCalls(), 0);
    EXPECT_FALSE(fetchMeeting(db(), meeting->id).has_value());
    EXPECT_FALSE(QFileInfo::exists(meeting->audioDirectory));
    // No meeting folder of any kind is left under the audio root.
    EXPECT_TRUE(QDir(audioRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(speech.calls().empty());
    EXPECT_FALSE(recorder->lastError().has_value());
}

// The narrow window: the capture is up, the row not yet written (the database is busy), and the
// stop ends the capture as a finished recording. The meeting never gets a row, so its folder goes.
TEST_F(MeetingStartStop, AStopBetweenTheCaptureComingUpAndItsRowLeavesNoFolder)
{
    Latch busy;
    // The holder thread sits inside a database read until released, keeping the database busy so
    // the row cannot be written yet.
    std::thread holder([&] { db().read([&](SQLite::Database&) { busy.wait(); }); });
    // Waiting for the holder to block makes sure the database is busy before the start.
    ASSERT_TRUE(busy.waitForWaiters(1));
    const auto meeting = service->startMeeting(std::nullopt, QStringLiteral("Quick"), std::nullopt);
    // The capture is up while its row is still held back by the busy database.
    ASSERT_TRUE(runUntil([&] { return capture->isRecording() && system.isStreaming(); }));
    ASSERT_TRUE(QFileInfo(meeting->audioDirectory).isDir());
    // The stop's own write waits for the database too: let it go once the capture has ended.
    std::thread releaser([&] {
        while (capture->isRecording())
            std::this_thread::yield();
        busy.release();
    });
    // The stop ends the capture as a finished recording; the joins then wait for the database to
    // be freed.
    service->stopActiveMeeting();
    releaser.join();
    holder.join();
    settle();
    transcription->waitUntilIdle();
    settle();
    EXPECT_FALSE(capture->isRecording());
    // With no row ever written, the folder is removed and nothing is left under the audio root.
    EXPECT_FALSE(fetchMeeting(db(), meeting->id).has_value());
    EXPECT_FALSE(QFileInfo::exists(meeting->audioDirectory));
    EXPECT_TRUE(QDir(audioRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(MeetingStartStop, AStopWhileTheUserIsAskedForTheMicrophoneTakesDownTheCaptureThatComesUpAfterIt)
{
    // The stop comes before the capture records anything, so stopping the capture does nothing
    // then; the capture comes up afterwards for a meeting that has already ended.
    Latch gate;
    // An undetermined status makes the start ask, and the answer blocks on the gate until
    // released.
    permissions.setMicrophoneStatus(MicrophoneAuthorization::notDetermined);
    permissions.beforeAnswer = [&gate] { gate.wait(); };
    const auto meeting = service->startMeeting(std::nullopt, QStringLiteral("Quick"), std::nullopt);
    // Wait until the permission request is blocked, so the stop lands before any capture exists.
    ASSERT_TRUE(gate.waitForWaiters(1));
    service->stopActiveMeeting();
    // The stop counts the recording even though nothing was captured.
    EXPECT_EQ(recordingCount(), 1);
    // Releasing the answer lets the capture come up for a meeting that has ended; it must be taken
    // down again.
    gate.release();
    settle();
    transcription->waitUntilIdle();
    settle();
    EXPECT_FALSE(capture->isRecording());
    EXPECT_FALSE(system.isStreaming());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(autoStop->isMonitoring());
    EXPECT_FALSE(service->currentMeetingId().has_value());
    EXPECT_FALSE(fetchMeeting(db(), meeting->id).has_value());
    EXPECT_FALSE(QFileInfo::exists(meeting->audioDirectory));
    EXPECT_TRUE(speech.calls().empty());
    EXPECT_FALSE(recorder->lastError().has_value());
    EXPECT_EQ(chunks->sessionCount(), 0);

    // The next meeting starts and records as usual.
    const auto next = start(QStringLiteral("Next"));
    EXPECT_TRUE(capture->isRecording());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(fetchMeeting(db(), next->id)->status, MeetingStatus::recording);
}

TEST_F(MeetingStartStop, SilencePromptStopEndsTheMeetingThroughTheService)
{
    int tabSwitches = 0;
    QObject scope;
    // Counts requests to switch to the Notes tab.
    QObject::connect(&events, &AppEvents::switchToNotesTab, &scope, [&] { ++tabSwitches; });
    const auto meeting = start(QStringLiteral("Weekly sync"));
    // The level monitor counts silence from its first check; the watch looks every ten seconds.
    advanceSeconds(115);
    // At 115 s the end panel is not yet shown.
    EXPECT_FALSE(endPanel->isActive());
    // At 130 s silence has lasted at least 120 s and the panel is up, while the capture keeps
    // recording.
    advanceSeconds(15);
    ASSERT_TRUE(endPanel->isActive());
    EXPECT_GE(monitor->silenceDurationSeconds(), 120);
    EXPECT_EQ(endPanel->currentLine(), QStringLiteral("No audio for 2 minutes. Closing in 30s, recording continues"));
    EXPECT_TRUE(capture->isRecording());

    // Pressing Stop on the panel ends the meeting through the service, the same path as any stop.
    endPanel->pressStop();
    processEvents();
    EXPECT_FALSE(capture->isRecording());
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(service->currentMeetingId().has_value());
    EXPECT_FALSE(autoStop->isMonitoring());
    EXPECT_TRUE(fetchMeeting(db(), meeting->id)->endedAt.has_value());
    // A "Recording stopped" notice appears, the Notes tab is asked for once, and the recording is
    // counted once.
    EXPECT_TRUE(runUntil([&] { return noticeTitles().contains(QStringLiteral("Recording stopped")); }));
    EXPECT_EQ(tabSwitches, 1);
    EXPECT_EQ(recordingCount(), 1);
}
