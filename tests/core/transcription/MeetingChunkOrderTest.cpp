#include "MeetingTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class MeetingChunkOrder : public ::testing::Test, public MeetingFixture {};

} // namespace

// The last chunk used to reach the queue in a task of its own, racing the stop's collection: the
// transcript could lack the meeting's last 30 seconds, pass the gate, and take their audio with it.
TEST_F(MeetingChunkOrder, TheLastChunkIsInTheQueueBeforeTheStopReturns)
{
    const QString first = QStringLiteral("we will review the quarterly budget before the board meeting next week");
    const QString last = QStringLiteral("then we plan the hiring roadmap and agree on the launch date");
    for (const char* suffix : {".wav", "_mixed.wav", "_sys.wav"}) {
        speech.hear(QStringLiteral("chunk_000") + QLatin1String(suffix), {RecognizedSegment{first, 2000, 9000}});
        speech.hear(QStringLiteral("chunk_001") + QLatin1String(suffix), {RecognizedSegment{last, 3000, 9000}});
    }
    const auto meeting = start();
    ASSERT_TRUE(meeting.has_value());
    for (int s = 0; s < 45; ++s) {
        mic.playTone(440, 0.3, 1.0);
        capture->drainFileQueue();
        advanceSeconds(1);
    }
    service->stopActiveMeeting();

    // Nothing has run on this thread since the stop, so the transcription has not collected yet
    // (its first step waits for this thread): what the queue holds now is what it will find.
    const auto collected = chunks->finishAndCollect(meeting->id);
    ASSERT_TRUE(collected.has_value());
    EXPECT_TRUE(collected->complete);
    EXPECT_EQ(collected->text, QStringLiteral("Me: ") + first + QLatin1Char('\n') + last);

    transcription->waitUntilIdle();
    settle();
    const auto row = fetchMeeting(db(), meeting->id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->status, MeetingStatus::complete) << row->errorMessage.value_or(QString()).toStdString();
    const auto transcript = db().read([&](SQLite::Database& d) { return Transcript::latestForMeeting(d, meeting->id); });
    ASSERT_TRUE(transcript.has_value());
    EXPECT_TRUE(transcript->full_text.contains(QStringLiteral("hiring roadmap")));
}
