/*
 * End-to-end tests that drive a whole meeting through the fixture's fakes. Each test records 60
 * seconds of tone, stops, waits for transcription and the work that follows it, then checks the
 * stored row, the transcript, the exported file and the search results. SetUp scripts the fake
 * recogniser so each of the two 30-second chunks yields one fixed sentence. recordTwoChunks is
 * shared by both tests. The first test installs a fake title model whose answer must become the
 * title. The second runs with no model, so the title must come from the transcript's first eight
 * words.
 */
#include "MeetingTestSupport.h"

#include "core/library/MeetingTitles.h"
#include "core/library/SearchService.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Wraps one sentence as a single recognised segment lasting 8000 ms from startMs; for example,
// said(text, 2000) gives a segment spanning 2000 to 10000 ms.
std::vector<RecognizedSegment> said(const QString& text, qint64 startMs)
{
    return {RecognizedSegment{text, startMs, startMs + 8000}};
}

class MeetingEndToEnd : public ::testing::Test, public MeetingFixture {
protected:
    void SetUp() override
    {
        // What the recogniser hears in each of the two chunks, whichever file of the chunk it reads.
        const QString first = QStringLiteral("we will review the quarterly budget before the board meeting next week");
        const QString second = QStringLiteral("then we plan the hiring roadmap and agree on the launch date");
        // The recogniser answers by file name, so each chunk's text is registered under all three
        // suffixes; chunk_000 holds the first 30 seconds and chunk_001 the next 30.
        for (const char* suffix : {".wav", "_mixed.wav", "_sys.wav"}) {
            speech.hear(QStringLiteral("chunk_000") + QLatin1String(suffix), said(first, 2000));
            speech.hear(QStringLiteral("chunk_001") + QLatin1String(suffix), said(second, 3000));
        }
    }

    // Starts a meeting in a bound folder, plays two 30-second chunks of sound into the microphone,
    // stops, and lets the transcription and its after-processing finish.
    Meeting recordTwoChunks(const Project& folder)
    {
        // A null title makes the service choose a placeholder, which the next check confirms
        // before any model or fallback replaces it.
        const auto meeting = start(std::nullopt, folder.id);
        EXPECT_TRUE(meeting.has_value());
        EXPECT_TRUE(MeetingTitles::isPlaceholder(meeting->title)) << meeting->title.toStdString();
        EXPECT_EQ(fetchMeeting(db(), meeting->id)->status, MeetingStatus::recording);
        // Sixty one-second steps give the 60-second duration checked later; draining the file
        // queue each second writes the captured audio to chunk files before the clock moves on.
        for (int s = 0; s < 60; ++s) {
            mic.playTone(440, 0.3, 1.0);
            capture->drainFileQueue();
            advanceSeconds(1);
        }
        // Right after the stop the row is transcribing, not complete. Each wait that follows
        // covers one stage in order: events the stop queued, the transcription worker, the
        // service's background work, the export queue, then a last event pass for anything those
        // posted.
        service->stopActiveMeeting();
        EXPECT_EQ(fetchMeeting(db(), meeting->id)->status, MeetingStatus::transcribing);
        processEvents();
        transcription->waitUntilIdle();
        service->waitForBackgroundTasks();
        projects->drainExportQueue();
        processEvents();
        return *meeting;
    }
};

} // namespace

TEST_F(MeetingEndToEnd, RecordedMeetingIsTranscribedTitledByTheModelExportedAndFound)
{
    // The fake checks that the request carries transcript text containing words from the first
    // chunk, then returns a fixed title that later checks look for in the row, the exported file
    // name and the search result.
    auto fake = std::make_shared<FakeTitleModel>([](const LanguageModelTitleRequest& r) {
        EXPECT_TRUE(r.transcriptText && r.transcriptText->contains(QStringLiteral("quarterly budget")));
        return QStringLiteral("Quarterly Budget Review");
    });
    // The factory captures the shared pointer, so every call hands out the same fake.
    model = [fake] { return fake; };
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Meeting meeting = recordTwoChunks(folder);

    const auto row = fetchMeeting(db(), meeting.id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, MeetingStatus::complete) << row->errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(row->title, QStringLiteral("Quarterly Budget Review"));
    EXPECT_EQ(row->durationSeconds, 60);
    EXPECT_FALSE(QFileInfo::exists(meeting.audioDirectory)); // the audio goes once the transcript passes

    // The latest transcript is read inside a database read so the check sees what the
    // transcription stored.
    const auto transcript = db().read([&](SQLite::Database& d) { return Transcript::latestForMeeting(d, meeting.id); });
    ASSERT_TRUE(transcript.has_value());
    EXPECT_TRUE(transcript->full_text.contains(QStringLiteral("hiring roadmap")));

    // The exported file carries the settled title.
    const QStringList files = QDir(*folder.folderPath).entryList(QDir::Files);
    // Exactly one file means the export was written once, with the settled title, and no copy
    // carrying the placeholder was left behind.
    ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("-Quarterly Budget Review.md"))) << files[0].toStdString();

    const auto results = SearchService::shared().search(QStringLiteral("roadmap"), db());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].meetingId, meeting.id);
    EXPECT_EQ(results[0].meetingTitle, QStringLiteral("Quarterly Budget Review"));
    // The search snippet marks the matched word with bold tags.
    EXPECT_TRUE(results[0].snippet.contains(QStringLiteral("<b>roadmap</b>")));
    // The counter goes up once for each stop, so one recording gives 1.
    EXPECT_EQ(defaults->intValue(QStringLiteral("kelvara.recordingCount"), 0), 1);
}

TEST_F(MeetingEndToEnd, WithoutAModelTheTitleIsTheTranscriptsFirstEightWords)
{
    const Project folder = boundFolder(QStringLiteral("Work"));
    const Meeting meeting = recordTwoChunks(folder);
    const auto row = fetchMeeting(db(), meeting.id);
    ASSERT_EQ(row->status, MeetingStatus::complete) << row->errorMessage.value_or(QString()).toStdString();
    const auto transcript = db().read([&](SQLite::Database& d) { return Transcript::latestForMeeting(d, meeting.id); });
    ASSERT_TRUE(transcript.has_value());
    // The transcript starts with the speaker label for the microphone side, which the fallback
    // title must leave out.
    ASSERT_TRUE(transcript->full_text.startsWith(QStringLiteral("Me: "))) << transcript->full_text.toStdString();
    EXPECT_FALSE(row->title.startsWith(QStringLiteral("Me"))) << row->title.toStdString();
    EXPECT_TRUE(row->title.contains(QStringLiteral("review the quarterly"))) << row->title.toStdString();
    // Splitting the title on spaces must give exactly eight words.
    EXPECT_EQ(row->title.split(u' ').size(), 8);
    // A partial last word ("budg") still finds the meeting, so the search matches word prefixes.
    EXPECT_EQ(SearchService::shared().search(QStringLiteral("quarterly budg"), db()).size(), 1u);
}
