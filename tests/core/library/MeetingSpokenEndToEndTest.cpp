/*
 * A spoken end-to-end test that uses the PocketSphinx recogniser on synthesised speech instead of
 * scripted text. Two sentences are turned into 48 kHz audio, each padded into a 30-second chunk
 * and fed to the fake microphone one second at a time. After the stop and the waits for
 * transcription, the test checks two things. The title must be the transcript's fallback title.
 * Each key word the recogniser actually heard must find the meeting through search.
 */
#include "MeetingTestSupport.h"

#include "core/library/MeetingTitles.h"
#include "core/library/SearchService.h"
#include "core/transcription/SpokenFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// One sentence per chunk; each spoken into its own 30-second stretch.
const QString kFirstSaid = QStringLiteral("We agreed that the next steps are due on Friday.");
const QString kSecondSaid = QStringLiteral("The project owner will follow up with the whole team tomorrow.");
// Lower-case because they are matched against the lower-cased transcript; at least five of these
// eight must be heard.
const QStringList kKeyWords{QStringLiteral("agreed"), QStringLiteral("steps"), QStringLiteral("friday"),
                            QStringLiteral("project"), QStringLiteral("owner"), QStringLiteral("follow"),
                            QStringLiteral("team"), QStringLiteral("tomorrow")};

class MeetingSpokenEndToEnd : public ::testing::Test, public MeetingFixture {
protected:
    // The constructor picks the PocketSphinx recogniser, so the transcript comes from real
    // recognition of the synthesised audio.
    MeetingSpokenEndToEnd() : MeetingFixture(true, Recogniser::pocketSphinx) {}

    // One 30-second chunk: a second of quiet, the sentence, quiet to the end, a second at a time.
    void speakChunk(const QString& text)
    {
        const std::vector<float> said = Spoken::say(text, 48000);
        // 30 seconds at 48000 samples per second is 1,440,000 samples, all silent to begin with.
        std::vector<float> chunk(size_t(48000) * 30, 0.0f);
        // Copying starts one second in, at sample 48000, and is capped at 1,392,000 samples, so
        // speech longer than 29 seconds is cut off instead of running past the chunk's end.
        std::copy(said.begin(), said.begin() + std::min(said.size(), chunk.size() - 48000), chunk.begin() + 48000);
        // Each step plays exactly one second (48000 samples), drains the capture's file queue and
        // advances the fake clock, so 30 steps fill one chunk.
        for (int s = 0; s < 30; ++s) {
            mic.play(std::vector<float>(chunk.begin() + s * 48000, chunk.begin() + (s + 1) * 48000));
            capture->drainFileQueue();
            advanceSeconds(1);
        }
    }
};

} // namespace

TEST_F(MeetingSpokenEndToEnd, SpokenMeetingIsTranscribedTitledAndFoundByASpokenWord)
{
    // No title and no folder, so the meeting starts with a placeholder title.
    const auto meeting = start();
    ASSERT_TRUE(meeting.has_value());
    ASSERT_TRUE(recorder->isRecording());
    speakChunk(kFirstSaid);
    speakChunk(kSecondSaid);
    service->stopActiveMeeting();
    EXPECT_EQ(fetchMeeting(db(), meeting->id)->status, MeetingStatus::transcribing);
    // The waits run in order: events queued by the stop, the transcription worker, the service's
    // background work, then events those posted.
    processEvents();
    transcription->waitUntilIdle();
    service->waitForBackgroundTasks();
    processEvents();

    const auto row = fetchMeeting(db(), meeting->id);
    ASSERT_TRUE(row.has_value());
    ASSERT_EQ(row->status, MeetingStatus::complete) << row->errorMessage.value_or(QString()).toStdString();
    const auto transcript = db().read([&](SQLite::Database& d) { return Transcript::latestForMeeting(d, meeting->id); });
    ASSERT_TRUE(transcript.has_value());
    // Lower-cased because recognised words may come back capitalised, and the key words are all
    // lower case.
    const QString text = transcript->full_text.toLower();

    // Without a language model the placeholder gives way to the transcript's first eight words.
    EXPECT_FALSE(MeetingTitles::isPlaceholder(row->title)) << row->title.toStdString();
    // The title must equal the fallback title computed from the same full text with no second
    // argument, so any recogniser error flows into both sides alike.
    EXPECT_EQ(row->title, MeetingTitles::fallbackTitle(transcript->full_text, std::nullopt));
    // The speaker labels in the transcript must not lead the title.
    EXPECT_FALSE(row->title.startsWith(QStringLiteral("Me:")) || row->title.startsWith(QStringLiteral("Them:"))) << row->title.toStdString();

    // The recogniser makes a few mistakes: most key words are heard, and each one heard finds the meeting.
    int heard = 0;
    for (const QString& word : kKeyWords) {
        if (!text.contains(word))
            continue;
        ++heard;
        // Only words present in the transcript are searched, so a recogniser miss does not fail
        // the test; each searched word must find exactly one meeting, this one.
        const auto results = SearchService::shared().search(word, db());
        ASSERT_EQ(results.size(), 1u) << word.toStdString();
        EXPECT_EQ(results[0].meetingId, meeting->id);
    }
    // At least five of the eight key words must have been heard; the transcript is printed on
    // failure to show what was recognised.
    EXPECT_GE(heard, 5) << text.toStdString();
}
