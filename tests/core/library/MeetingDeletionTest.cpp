/*
 * Tests meeting deletion and the exported-file lookup in MeetingService. deleteMeeting removes the
 * row with its transcripts and segments, removes the audio folder only when it lies inside the
 * audio root, and removes the exported file only when asked; recording and paused meetings are
 * refused. The lookup runs the fixture's locator away from the caller and resolves a shared_future
 * as found, notFound or timedOut once the manual clock reaches the limit. Tests swap the locator
 * and call makeService to make the search hang or misbehave. Further tests cover recording windows
 * and the recorder's last error being cleared when its meeting is deleted.
 */
#include "MeetingTestSupport.h"

#include "core/common/MainThread.h"
#include "core/store/Segment.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;
using Lookup = MeetingService::ExportedFileLookupResult;

namespace kelvara {
// gtest uses this to print Lookup values in failure messages, as the kind followed by the path
// when there is one; it sits in namespace kelvara so argument-dependent lookup finds it.
void PrintTo(const MeetingService::ExportedFileLookupResult& result, std::ostream* out)
{
    *out << toString(result.kind).toStdString();
    if (!result.path.isEmpty())
        *out << " " << result.path.toStdString();
}
} // namespace kelvara

namespace {

template <class T>
bool ready(const std::shared_future<T>& f)
{
    // Polls with a zero wait, so it never blocks.
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Waits for a result that does not depend on the clock (a safety limit only).
template <class T>
T await(const std::shared_future<T>& f)
{
    // The 20 s limit is real time; if it fails, get() below still waits.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return f.get();
}

class MeetingDeletion : public ::testing::Test, public MeetingFixture {
protected:
    // A meeting with an audio directory holding a chunk, a transcript with a segment, optionally
    // filed in a bound folder with its exported file.
    struct Stored {
        Meeting meeting;
        QString audio;
        QString exported;
    };
    // The audio folder under the audio root is named by an upper-case UUID without braces; the
    // transcript and segment let the tests check that deletion removes them too.
    Stored store(MeetingStatus status, const std::optional<Project>& folder = std::nullopt)
    {
        Stored s;
        s.meeting = makeMeeting(QStringLiteral("Weekly sync"), QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()), status);
        s.audio = audioRoot() + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        QDir().mkpath(s.audio);
        QFile chunk(s.audio + QStringLiteral("/chunk_000.wav"));
        chunk.open(QIODevice::WriteOnly);
        chunk.write(QByteArray(100, 'x'));
        chunk.close();
        s.meeting.audioDirectory = s.audio;
        if (folder)
            s.meeting.projectID = folder->id;
        insertMeeting(db(), s.meeting);
        const Transcript t = insertTranscript(db(), s.meeting.id, QStringLiteral("Me: hello there"));
        db().write([&](SQLite::Database& d) {
            Segment{QUuid::createUuid(), t.id, QStringLiteral("hello there"), 0, 1000, QStringLiteral("Me")}.insert(d);
        });
        if (folder)
            s.exported = projects->exportTranscriptToFolder(t, s.meeting, *folder);
        return s;
    }

    qint64 count(const char* table)
    {
        return db().read([&](SQLite::Database& d) {
            // The table name is joined into the SQL, so only literal table names are passed.
            SQLite::Statement q(d, std::string("SELECT COUNT(*) FROM ") + table);
            q.executeStep();
            return q.getColumn(0).getInt64();
        });
    }
};

} // namespace

TEST_F(MeetingDeletion, DeletesRowAudioAndExportedFileWhenAsked)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Stored s = store(MeetingStatus::complete, folder);
    ASSERT_TRUE(QFileInfo::exists(s.exported));

    EXPECT_TRUE(service->deleteMeeting(s.meeting.id, true));
    EXPECT_FALSE(fetchMeeting(db(), s.meeting.id).has_value());
    EXPECT_EQ(count("transcripts"), 0);
    EXPECT_EQ(count("segments"), 0);
    EXPECT_FALSE(QFileInfo::exists(s.audio));
    EXPECT_FALSE(QFileInfo::exists(s.exported));
    // Deleting a meeting's audio folder never takes the audio root with it.
    EXPECT_TRUE(QFileInfo::exists(audioRoot()));
}

TEST_F(MeetingDeletion, SaysWhenTheExportedFileCouldNotBeRemoved)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Stored s = store(MeetingStatus::complete, folder);
    // Between the lookup and the removal the file became a folder with content, which a file
    // removal cannot take away (also for root).
    locator = [](const Meeting& m, const QString& directory) {
        auto path = ProjectService::locateExportedFile(m, directory);
        if (path) {
            QFile::remove(*path);
            QDir().mkpath(*path + QStringLiteral("/inside"));
        }
        return path;
    };
    // Rebuilt after the locator changes, as each test here does, so the new locator is the one in
    // use.
    makeService();
    LogCapture log("com.kelvara.MeetingService");
    const auto outcome = service->deleteMeeting(s.meeting.id, true);
    // The row and audio are gone, but the outcome names the exported file that stayed, and
    // meetingGone is still true.
    EXPECT_EQ(outcome, MeetingService::DeleteOutcome::fileKept(s.exported));
    EXPECT_TRUE(outcome.meetingGone());
    EXPECT_FALSE(fetchMeeting(db(), s.meeting.id).has_value());
    EXPECT_FALSE(QFileInfo::exists(s.audio));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to delete exported file")));
}

TEST_F(MeetingDeletion, KeepsTheExportedFileWhenNotAsked)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Stored s = store(MeetingStatus::complete, folder);
    EXPECT_TRUE(service->deleteMeeting(s.meeting.id, false));
    EXPECT_FALSE(fetchMeeting(db(), s.meeting.id).has_value());
    EXPECT_FALSE(QFileInfo::exists(s.audio));
    EXPECT_TRUE(QFileInfo::exists(s.exported));
}

TEST_F(MeetingDeletion, RecordingOrPausedRowsAreRefusedAndOthersDeleted)
{
    // Only recording and paused are refused; each other status is deleted along with its audio and
    // exported file.
    const std::pair<MeetingStatus, bool> cases[] = {
        {MeetingStatus::recording, false}, {MeetingStatus::paused, false}, {MeetingStatus::transcribing, true},
        {MeetingStatus::complete, true},   {MeetingStatus::error, true},   {MeetingStatus::needsModel, true},
    };
    for (const auto& [status, deletable] : cases) {
        const Project folder = boundFolder(QStringLiteral("F"));
        const Stored s = store(status, folder);
        LogCapture log("com.kelvara.MeetingService");
        EXPECT_EQ(service->canDelete(s.meeting), deletable) << toString(status).toStdString();
        EXPECT_EQ(service->deleteMeeting(s.meeting.id, true).meetingGone(), deletable) << toString(status).toStdString();
        EXPECT_EQ(fetchMeeting(db(), s.meeting.id).has_value(), !deletable);
        EXPECT_EQ(QFileInfo::exists(s.audio), !deletable);
        EXPECT_EQ(QFileInfo::exists(s.exported), !deletable);
        // The refusal message is logged only for the statuses that are refused.
        EXPECT_EQ(log.contains(QStringLiteral("Refusing to delete active recording")), !deletable);
    }
}

TEST_F(MeetingDeletion, UnknownMeetingIsAlreadyGoneAndClosedDatabaseRefuses)
{
    // An unknown id counts as already deleted, while the fixture without a database refuses and
    // its lookup answers notFound.
    EXPECT_TRUE(service->deleteMeeting(QUuid::createUuid(), true));
    MeetingFixture closed(false);
    EXPECT_FALSE(closed.service->deleteMeeting(QUuid::createUuid(), true));
    EXPECT_EQ(await(closed.service->exportedFileLookupResult(QUuid::createUuid(), 3.0)), Lookup::notFound());
}

TEST_F(MeetingDeletion, AudioOutsideTheAudioFolderIsNeverRemoved)
{
    // A stored path outside audio/, one that climbs out of it, and a link inside it to a folder outside.
    const QString outside = makeTempDir(QStringLiteral("precious"));
    QFile keep(outside + QStringLiteral("/keep.txt"));
    keep.open(QIODevice::WriteOnly);
    keep.write("data");
    keep.close();
    const QString link = audioRoot() + QStringLiteral("/LINKED");
    ASSERT_TRUE(QFile::link(outside, link));
    // relativeFilePath gives a path that starts with "..", so the joined path begins with the
    // audio root but leads outside it; the audio root itself is refused as well.
    const QString paths[] = {outside, audioRoot() + QStringLiteral("/") + QDir(audioRoot()).relativeFilePath(outside), link,
                             audioRoot()};

    for (const QString& path : paths) {
        Meeting m = makeMeeting(QStringLiteral("Weekly sync"));
        m.audioDirectory = path;
        insertMeeting(db(), m);
        LogCapture log("com.kelvara.MeetingService");
        // The row is still deleted each time, even though its audio folder is refused.
        EXPECT_TRUE(service->deleteMeeting(m.id, false)) << path.toStdString();
        EXPECT_FALSE(fetchMeeting(db(), m.id).has_value());
        EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt"))) << path.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Refusing to delete audio directory outside the audio folder")))
            << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(audioRoot()));
}

TEST_F(MeetingDeletion, AsyncDeletionRunsOnTheFileQueueAndAnswersOnMain)
{
    const Stored s = store(MeetingStatus::complete);
    std::optional<bool> onMain;
    // The callback must run on the main thread; runUntil below processes events until it has.
    auto future = service->deleteMeetingAsync(s.meeting.id, false, [&onMain](MeetingService::DeleteOutcome ok) {
        EXPECT_TRUE(isMainThread());
        onMain = ok.meetingGone();
    });
    EXPECT_TRUE(await(future));
    ASSERT_TRUE(runUntil([&] { return onMain.has_value(); }));
    EXPECT_TRUE(*onMain);
    EXPECT_FALSE(fetchMeeting(db(), s.meeting.id).has_value());
}

TEST_F(MeetingDeletion, LookupFindsTheFileOrNothing)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Stored filed = store(MeetingStatus::complete, folder);
    const Stored loose = store(MeetingStatus::complete);
    const auto unbound = projects->createProject(QStringLiteral("No directory"), std::nullopt);
    Meeting inUnbound = makeMeeting(QStringLiteral("X"));
    inUnbound.projectID = unbound->id;
    insertMeeting(db(), inUnbound);

    std::optional<Lookup> onMain;
    // The answer comes both through the future and through the callback delivered on the main
    // thread.
    EXPECT_EQ(await(service->exportedFileLookupResult(filed.meeting.id, 3.0, [&onMain](Lookup r) { onMain = r; })),
              Lookup::found(filed.exported));
    ASSERT_TRUE(runUntil([&] { return onMain.has_value(); }));
    EXPECT_EQ(*onMain, Lookup::found(filed.exported));
    // Not filed, filed in a project with no directory, and unknown all give notFound.
    EXPECT_EQ(await(service->exportedFileLookupResult(loose.meeting.id, 3.0)), Lookup::notFound());
    EXPECT_EQ(await(service->exportedFileLookupResult(inUnbound.id, 3.0)), Lookup::notFound());
    EXPECT_EQ(await(service->exportedFileLookupResult(QUuid::createUuid(), 3.0)), Lookup::notFound());

    // The deadline fires later and changes nothing.
    clock.advance(5000);
    EXPECT_EQ(await(service->exportedFileLookupResult(filed.meeting.id, 3.0)), Lookup::found(filed.exported));
}

TEST_F(MeetingDeletion, SlowLookupTimesOutAtItsLimitAndItsLateAnswerIsDropped)
{
    struct Case {
        double timeout;
        qint64 limitMs;
    };
    // A timeout of 3.0 s gives a limit of 3000 ms, while 0 and a negative timeout both give 100
    // ms.
    for (const Case& c : {Case{3.0, 3000}, Case{0.0, 100}, Case{-5.0, 100}}) {
        auto latch = std::make_shared<Latch>();
        // The locator blocks until released and then returns a path, which arrives after the
        // timeout and must be dropped.
        locator = [latch](const Meeting& m, const QString& dir) -> std::optional<QString> {
            latch->wait();
            return dir + QStringLiteral("/") + m.title + QStringLiteral(".md");
        };
        makeService();
        const Project folder = boundFolder(QStringLiteral("Work"));
        const Stored s = store(MeetingStatus::complete, folder);

        auto future = service->exportedFileLookupResult(s.meeting.id, c.timeout);
        // Waits until the search is blocked in the locator, so the clock moves only after it has
        // started.
        ASSERT_TRUE(latch->waitForWaiters(1));
        // One millisecond before the limit the future is still pending, and the final millisecond
        // makes it timedOut; for 3.0 s that is 2,999 ms and then 3,000 ms.
        clock.advance(c.limitMs - 1);
        EXPECT_FALSE(ready(future)) << c.timeout;
        clock.advance(1);
        EXPECT_EQ(await(future), Lookup::timedOut()) << c.timeout;
        // Releasing the latch lets the late path arrive, and the future keeps its timedOut result.
        latch->release();
        service->waitForBackgroundTasks();
        makeService(); // waits for the late search to end
        EXPECT_EQ(future.get(), Lookup::timedOut());
    }
}

namespace {

// Like the process's clock, runs its timers from the main thread's event loop.
class MainLoopClock : public ManualClock {
public:
    TimerId after(qint64 delayMs, std::function<void()> fn) override
    {
        // Each timer callback is passed to onMain, so it runs only when the main thread processes
        // events.
        return ManualClock::after(delayMs, [fn = std::move(fn)] { onMain(fn); });
    }
};

} // namespace

// The main thread is blocked in wait_for and cannot run the posted timer, yet the future must
// still become timedOut when the clock is advanced from another thread.
TEST_F(MeetingDeletion, ALookupAwaitedOnTheMainThreadStillEndsAtItsLimit)
{
    // The file search hangs (a stalled network or sync folder) and the main thread waits for the
    // answer without running its event loop meanwhile.
    MainLoopClock loopClock;
    auto latch = std::make_shared<Latch>();
    locator = [latch](const Meeting&, const QString&) -> std::optional<QString> {
        latch->wait();
        return std::nullopt;
    };
    makeService(&loopClock);
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Stored s = store(MeetingStatus::complete, folder);

    auto future = service->exportedFileLookupResult(s.meeting.id, 3.0);
    ASSERT_TRUE(latch->waitForWaiters(1));
    std::thread later([&loopClock] { loopClock.advance(3000); });
    const bool answered = future.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    later.join();
    latch->release();
    EXPECT_TRUE(answered);
    EXPECT_EQ(future.get(), Lookup::timedOut());
    // The service is rebuilt on the default clock before loopClock leaves scope, and processing
    // events runs what was posted to the main thread meanwhile.
    makeService();
    processEvents();
}

TEST_F(MeetingDeletion, RecordingWindowsSkipRowsLeftOpenByACrash)
{
    // The window runs from t0 to 30 minutes later: "a" ended an hour earlier, "b" runs from 10
    // minutes before to 10 after, "c" is a recording row starting 5 minutes in, and "d" starts two
    // hours later.
    const QDateTime t0(QDate(2026, 3, 5), QTime(9, 0), QTimeZone::utc());
    Meeting before = makeMeeting(QStringLiteral("a"), t0.addSecs(-7200));
    before.endedAt = t0.addSecs(-3600);
    Meeting overlapping = makeMeeting(QStringLiteral("b"), t0.addSecs(-600));
    overlapping.endedAt = t0.addSecs(600);
    Meeting crashed = makeMeeting(QStringLiteral("c"), t0.addSecs(300), MeetingStatus::recording);
    Meeting after = makeMeeting(QStringLiteral("d"), t0.addSecs(7200));
    for (const Meeting& m : {before, overlapping, crashed, after})
        insertMeeting(db(), m);
    const auto windows = service->recordingWindows(t0, t0.addSecs(1800));
    // Only "b" comes back; the recording row is skipped even though its start falls inside the
    // window.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].first, overlapping.startedAt);
    EXPECT_EQ(windows[0].second, overlapping.endedAt);
}

// A recording nobody was heard in leaves "No audio detected… You can retry transcription." on the
// Listen tab. Deleting another meeting leaves it; deleting that meeting leaves nothing to retry.
TEST_F(MeetingDeletion, DeletingTheMeetingAnErrorIsAboutTakesTheErrorAway)
{
    const auto silent = start();
    ASSERT_TRUE(silent.has_value());
    // Three one-second rounds, each playing audio, draining the capture's file queue and then
    // moving the clock.
    for (int s = 0; s < 3; ++s) {
        mic.playTone(440, 0.3, 1.0); // heard by no one: the scripted recogniser has no words for it
        capture->drainFileQueue();
        advanceSeconds(1);
    }
    // After the stop, transcription and background tasks are waited for, with events processed
    // before and after, so the last error is set before it is read.
    service->stopActiveMeeting();
    processEvents();
    transcription->waitUntilIdle();
    service->waitForBackgroundTasks();
    processEvents();
    const QString noAudio = QStringLiteral("No audio detected. Was your mic muted? You can retry transcription.");
    ASSERT_EQ(recorder->lastError(), noAudio);

    const Stored other = store(MeetingStatus::complete);
    EXPECT_TRUE(service->deleteMeeting(other.meeting.id, false));
    processEvents();
    // The error stays because it is not about the meeting that was deleted.
    EXPECT_EQ(recorder->lastError(), noAudio) << "the error is not about that meeting";

    // Deleting the meeting the error is about, through the async path, clears it once the main
    // thread has processed its events.
    EXPECT_TRUE(await(service->deleteMeetingAsync(silent->id, false)));
    processEvents();
    EXPECT_EQ(recorder->lastError(), std::nullopt);
}
