/*
 * Tests the launch clean-up in MeetingService::handleAppLaunchCleanup. It marks meetings left in
 * recording or transcribing as errors unless that work is still live, finishes a meeting whose
 * transcript was stored before the quit, fills in an end that was never stored from chunk file
 * times, and sweeps old folders under the audio root. The fixture ages files with utimes relative
 * to the manual clock, so every age is measured from the clock's now and not from the wall clock.
 * Meetings go straight into the database and are reloaded by id to see what the clean-up wrote.
 * Later tests show that the recovery and sweep happen on the first call only, while each call
 * still reports storage figures and asks for the microphone.
 */
#include "MeetingTestSupport.h"

#include "core/common/StoredValues.h"
#include "core/library/MeetingTitles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/time.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Joins the gtest base with MeetingFixture, which supplies the clock, database, service and
// recorder used below.
class LaunchCleanup : public ::testing::Test, public MeetingFixture {
protected:
    // An audio folder under audio/ with one chunk, its times set daysOld days before the clock's now.
    QString audioFolder(const QString& name, double daysOld)
    {
        const QString dir = audioRoot() + QLatin1Char('/') + name;
        QDir().mkpath(dir);
        const QString chunk = dir + QStringLiteral("/chunk_000.wav");
        QFile file(chunk);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1000, 'a'));
        file.close();
        // The chunk is aged before its directory because creating the chunk changes the
        // directory's modification time; aging the directory last keeps the age it was given.
        age(chunk, daysOld);
        age(dir, daysOld);
        return dir;
    }

    void age(const QString& path, double daysOld)
    {
        // Fractional days are allowed: 7 days subtracts 604,800,000 ms, and 1 - 30/86400 days puts
        // the time 30 s after a start one day back.
        const qint64 ms = clock.now().toMSecsSinceEpoch() - qint64(daysOld * 24 * 3600 * 1000);
        struct timeval times[2];
        // Both entries get the same value, so access time and modification time match; the
        // milliseconds split into whole seconds and a microsecond remainder, so 1,234 ms gives 1 s
        // and 234,000 µs.
        times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
        times[0].tv_usec = times[1].tv_usec = suseconds_t((ms % 1000) * 1000);
        // ASSERT_EQ here returns from age only, so a failed utimes still lets the calling test go
        // on.
        ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
    }

    // The meeting starts one day before the clock's now; a non-empty audioDirectory replaces the
    // one makeMeeting gave it.
    Meeting stored(MeetingStatus status, const QString& audioDirectory = {})
    {
        Meeting m = makeMeeting(QStringLiteral("Weekly sync"), clock.now().addDays(-1), status);
        if (!audioDirectory.isEmpty())
            m.audioDirectory = audioDirectory;
        insertMeeting(db(), m);
        return m;
    }

    // Dereferences the fetch, so the row must still exist.
    Meeting reload(const Meeting& m) { return *fetchMeeting(db(), m.id); }
};

// The exact messages the clean-up is expected to store on rows it marks.
const QString kRecordingInterrupted = QStringLiteral("Recording interrupted. The app was closed during recording.");
const QString kTranscriptionInterrupted =
    QStringLiteral("Transcription interrupted. The app was closed during transcription.");

} // namespace

// The recording row is marked only when no recording is live, and the transcribing row only when
// no transcription is live; rows in any other status are never touched.
TEST_F(LaunchCleanup, InterruptedMeetingsAreMarkedUnlessThatWorkIsLive)
{
    struct Case {
        bool recording;
        bool transcribing;
        bool recordingRowMarked;
        bool transcribingRowMarked;
    };
    // Reading one row: {true, false, false, true} means a live recording keeps the recording row
    // as it is, while the transcribing row is marked.
    const Case cases[] = {
        {false, false, true, true},
        {true, false, false, true},
        {false, true, true, false},
        {true, true, false, false},
    };
    for (const Case& c : cases) {
        // A new service per round, so the clean-up counts as not yet run.
        makeService(); // a fresh process: the clean-up has not run
        recorder->setIsRecording(c.recording);
        recorder->setIsTranscribing(c.transcribing);
        const Meeting rec = stored(MeetingStatus::recording);
        const Meeting tra = stored(MeetingStatus::transcribing);
        const Meeting paused = stored(MeetingStatus::paused);
        const Meeting complete = stored(MeetingStatus::complete);
        const Meeting waiting = stored(MeetingStatus::needsModel);
        LogCapture log("com.kelvara.MeetingService");

        // With no audio root there is no sweep, so only the rows are recovered.
        service->handleAppLaunchCleanup(std::nullopt, MeetingService::orphanedAudioSweepMaxAgeDays);

        // A label such as "1/0" is printed with any failure to name the case.
        const std::string label = std::to_string(c.recording) + "/" + std::to_string(c.transcribing);
        EXPECT_EQ(reload(rec).status, c.recordingRowMarked ? MeetingStatus::error : MeetingStatus::recording) << label;
        EXPECT_EQ(reload(rec).errorMessage, c.recordingRowMarked ? std::optional(kRecordingInterrupted) : std::nullopt)
            << label;
        EXPECT_EQ(reload(tra).status, c.transcribingRowMarked ? MeetingStatus::error : MeetingStatus::transcribing) << label;
        EXPECT_EQ(reload(tra).errorMessage,
                  c.transcribingRowMarked ? std::optional(kTranscriptionInterrupted) : std::nullopt)
            << label;
        EXPECT_EQ(reload(paused), paused);
        EXPECT_EQ(reload(complete), complete);
        EXPECT_EQ(reload(waiting), waiting);
        // The skip message appears only when both kinds of work are live, which is the round where
        // nothing is recovered.
        EXPECT_EQ(log.contains(QStringLiteral("Skipping stuck-meeting recovery")), c.recording && c.transcribing) << label;
        if (c.recordingRowMarked) {
            EXPECT_TRUE(log.contains(QStringLiteral("Recovered stuck meeting %1: was recording").arg(uuidText(rec.id))));
        }
        // Rows of this round out of the way of the next.
        db().write([](SQLite::Database& d) { d.exec("DELETE FROM meetings"); });
    }
    // The last round left both flags set, so the recorder is put back to reporting no live work.
    recorder->setIsRecording(false);
    recorder->setIsTranscribing(false);
}

// A quit between deleting the audio and storing "complete": the transcript is there, so the meeting
// was transcribed and gets its after-steps instead of an error for good.
TEST_F(LaunchCleanup, AMeetingTranscribedBeforeTheQuitIsFinished)
{
    // The word "budget" in this text is what the tag check below looks for.
    const QString text = QStringLiteral("Me: the budget deadline is friday and the budget is approved");
    const Project folder = boundFolder(QStringLiteral("Work"));
    Meeting crashed = makeMeeting(QStringLiteral("Notes \u2014 Mar 1"), clock.now().addDays(-1), MeetingStatus::transcribing);
    crashed.projectID = folder.id;
    // This path is never created, so the meeting's audio is gone while its transcript remains.
    crashed.audioDirectory = audioRoot() + QStringLiteral("/GONE");
    insertMeeting(db(), crashed);
    insertTranscript(db(), crashed.id, text);
    // Audio still there: a retry can redo it, so it stays an interrupted transcription.
    const Meeting withAudio = stored(MeetingStatus::transcribing, audioFolder(QStringLiteral("KEPT"), 0));
    insertTranscript(db(), withAudio.id, text);
    const Meeting noText = stored(MeetingStatus::transcribing);

    // The KEPT folder is 0 days old, so the sweep limit of 6 days cannot remove it.
    service->handleAppLaunchCleanup(std::nullopt, 6);
    // The after-steps run in the background and the export is queued, so both are waited for
    // before anything is checked.
    service->waitForBackgroundTasks();
    projects->drainExportQueue();

    const Meeting done = reload(crashed);
    EXPECT_EQ(done.status, MeetingStatus::complete);
    EXPECT_EQ(done.errorMessage, std::nullopt);
    // Tags come from the transcript text, which contains "budget".
    EXPECT_TRUE(done.tags.value_or(QString()).contains(QStringLiteral("budget")));
    EXPECT_FALSE(MeetingTitles::isPlaceholder(done.title)) << done.title.toStdString();
    // Exactly one exported file in the bound folder, and the row stores its full path.
    const QStringList files = QDir(*folder.folderPath).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(reload(crashed).exportedFilePath, QDir(*folder.folderPath).filePath(files[0]));
    // A transcript alone is not enough when audio remains, and no transcript at all is not enough
    // either; both rows get the interrupted-transcription error.
    for (const Meeting& m : {withAudio, noText}) {
        EXPECT_EQ(reload(m).status, MeetingStatus::error);
        EXPECT_EQ(reload(m).errorMessage, kTranscriptionInterrupted);
    }
}

TEST_F(LaunchCleanup, AnEndTheStopCouldNotStoreIsTakenFromTheChunkFiles)
{
    // The stop's write failed (a full disk): the row stayed in recording with no end.
    const QString dir = audioFolder(QStringLiteral("UNSAVED-END"), 0);
    const Meeting unsaved = stored(MeetingStatus::recording, dir);
    // stored() starts meetings one day before now, so a file aged 1 - s/86400 days is dated s
    // seconds after the start.
    const double startedDaysAgo = 1.0;
    const auto write = [&](const QString& name, double secondsAfterStart) {
        QFile file(dir + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'a'));
        file.close();
        age(file.fileName(), startedDaysAgo - secondsAfterStart / 86400.0);
    };
    // Only chunk files count, and the latest of them is chunk_001_sys at 52.5 s; the mixed file
    // and notes.wav at 7200 s are left out, otherwise the end would be two hours after the start.
    write(QStringLiteral("chunk_000.wav"), 30);
    write(QStringLiteral("chunk_001.wav"), 50);
    write(QStringLiteral("chunk_001_sys.wav"), 52.5);
    write(QStringLiteral("chunk_001_mixed.wav"), 7200); // a transcription's working file, not audio
    write(QStringLiteral("notes.wav"), 7200);
    // One with no chunk files keeps its empty end; one whose end was stored keeps that end.
    const Meeting noChunks = stored(MeetingStatus::recording);
    // It shares the same audio folder, so its stored end shows that chunk times are used only when
    // no end was stored.
    Meeting ended = makeMeeting(QStringLiteral("Ended"), clock.now().addDays(-1), MeetingStatus::transcribing);
    ended.audioDirectory = dir;
    insertMeeting(db(), ended);

    // No audio root is passed, so nothing in the folder is swept.
    service->handleAppLaunchCleanup(std::nullopt, 6);

    const Meeting filled = reload(unsaved);
    EXPECT_EQ(filled.status, MeetingStatus::error);
    EXPECT_EQ(filled.errorMessage, kRecordingInterrupted);
    ASSERT_TRUE(filled.endedAt.has_value());
    // 52,500 ms after the start is the modification time of chunk_001_sys.
    EXPECT_EQ(unsaved.startedAt.msecsTo(*filled.endedAt), 52500);
    // The duration is kept in whole seconds: 52.5 s gives 52.
    EXPECT_EQ(filled.durationSeconds, 52);
    EXPECT_FALSE(reload(noChunks).endedAt.has_value());
    EXPECT_EQ(reload(ended).endedAt, ended.endedAt);
    // The stored 600-second duration is not recomputed from the chunks.
    EXPECT_EQ(reload(ended).durationSeconds, 600);
}

// The meeting the service itself is running keeps its recording row even when the recorder reports
// no recording; an older recording row is still marked.
TEST_F(LaunchCleanup, TheRunningMeetingsOwnRowIsLeftAlone)
{
    const Meeting leftover = stored(MeetingStatus::recording);
    const auto running = start(QStringLiteral("Live"));
    ASSERT_TRUE(recorder->isRecording());
    // Pretend the recording state was lost while the meeting is still active.
    recorder->setIsRecording(false);
    service->handleAppLaunchCleanup(std::nullopt, 6);
    EXPECT_EQ(reload(leftover).status, MeetingStatus::error);
    EXPECT_EQ(fetchMeeting(db(), running->id)->status, MeetingStatus::recording);
}

// With a 6-day limit, folders 7 days old go, a 5-day folder stays, a needsModel meeting's folder
// stays even at 30 days, and an error meeting's folder is not spared.
TEST_F(LaunchCleanup, OldAudioIsSweptExceptMeetingsWaitingForTheModel)
{
    const QString old = audioFolder(QStringLiteral("OLD-ONE"), 7);
    const QString waitingDir = audioFolder(QStringLiteral("WAITING"), 30);
    const QString recent = audioFolder(QStringLiteral("RECENT"), 5);
    const QString oldError = audioFolder(QStringLiteral("OLD-ERROR"), 7);
    stored(MeetingStatus::needsModel, waitingDir);
    stored(MeetingStatus::error, oldError);

    // Passing the audio root turns on the sweep and makes the call return storage figures.
    const auto stats = service->handleAppLaunchCleanup(audioRoot(), 6);
    ASSERT_TRUE(stats.has_value());
    EXPECT_GT(stats->totalBytes, 0);
    // Only totalBytes is compared, because free space can change between the two readings.
    EXPECT_EQ(stats->totalBytes, StorageService::stats(audioRoot()).totalBytes); // free space moves meanwhile
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldError));
    EXPECT_TRUE(QFileInfo::exists(waitingDir + QStringLiteral("/chunk_000.wav")));
    EXPECT_TRUE(QFileInfo::exists(recent + QStringLiteral("/chunk_000.wav")));
    // The sweep removes folders inside the audio root, never the root itself.
    EXPECT_TRUE(QFileInfo(audioRoot()).isDir());
}

// After the first call, a recording row and a 10-day-old folder added later are left alone; the
// second call still returns figures when given a root, and returns none without one.
TEST_F(LaunchCleanup, TheSecondCallOnlyReportsFigures)
{
    service->handleAppLaunchCleanup(audioRoot(), 6);
    EXPECT_TRUE(service->didRunLaunchCleanup());
    const Meeting rec = stored(MeetingStatus::recording);
    const QString old = audioFolder(QStringLiteral("OLD-LATER"), 10);

    const auto stats = service->handleAppLaunchCleanup(audioRoot(), 6);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(reload(rec).status, MeetingStatus::recording);
    EXPECT_TRUE(QFileInfo::exists(old));
    EXPECT_FALSE(service->handleAppLaunchCleanup(std::nullopt, 6).has_value());
}

// The sweep needs an audio root, but row recovery does not.
TEST_F(LaunchCleanup, WithoutAnAudioFolderRowsAreStillRecovered)
{
    const Meeting rec = stored(MeetingStatus::recording);
    EXPECT_FALSE(service->handleAppLaunchCleanup(std::nullopt, 6).has_value());
    EXPECT_EQ(reload(rec).status, MeetingStatus::error);
}

// Each call asks for the microphone while its status is undetermined, and stops asking once it is
// denied, even though the clean-up itself runs once.
TEST_F(LaunchCleanup, AnUndeterminedMicrophoneIsAskedAtEveryCall)
{
    permissions.setMicrophoneStatus(MicrophoneAuthorization::notDetermined);
    service->handleAppLaunchCleanup(std::nullopt, 6);
    EXPECT_EQ(permissions.requestCalls(), 1);
    // Later openings ask again while the answer is still undetermined (the clean-up is not rerun).
    permissions.setMicrophoneStatus(MicrophoneAuthorization::notDetermined);
    service->handleAppLaunchCleanup(std::nullopt, 6);
    EXPECT_EQ(permissions.requestCalls(), 2);
    permissions.setMicrophoneStatus(MicrophoneAuthorization::denied);
    service->handleAppLaunchCleanup(std::nullopt, 6);
    EXPECT_EQ(permissions.requestCalls(), 2);
}

// The fixture is built with false, which the tests here use for running without a database; with
// no rows to read, nothing is spared and an 8-day-old folder is swept.
TEST(LaunchCleanupClosed, WithoutADatabaseTheSweepStillRunsWithNoExclusions)
{
    MeetingFixture f(false);
    const QString dir = f.audioRoot() + QStringLiteral("/OLD");
    QDir().mkpath(dir);
    const qint64 ms = f.clock.now().toMSecsSinceEpoch() - qint64(8) * 24 * 3600 * 1000;
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(ms / 1000);
    // Whole seconds are enough here, because 8 days is well past the 6-day limit.
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::utimes(QFile::encodeName(dir).constData(), times), 0);
    EXPECT_TRUE(f.service->handleAppLaunchCleanup(f.audioRoot(), 6).has_value());
    EXPECT_FALSE(QFileInfo::exists(dir));
}
