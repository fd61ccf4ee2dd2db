/*
 * Drives the transcription service through ServiceHarness: each test writes chunk WAVs into a
 * meeting folder, scripts the fake recogniser with hear, fail or holdAt, starts a transcription,
 * and then checks the meeting's row, the recorder's state, the hook calls, the notices and whether
 * the audio folder is still there. A table of outcomes feeds two tests, one for the plain run and
 * one where a new recording starts first. The other tests cover meetings parked until the speech
 * model arrives, requests that are queued or arrive from several threads, chunks that fail, are
 * damaged or time out, retries, a closed database, the limits on deleting audio, and how progress
 * reports move the bar.
 */
#include "ServiceTestSupport.h"
#include "WavFixtures.h"

#include "core/common/StoredValues.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/TranscriptionStore.h"
#include "platform/audio/AudioPlatformError.h"
#include "support/DamagedWav.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Appended to the expected messages of failures that keep the audio; the gate and empty-text
// messages carry their own wording instead.
const QString kSuffix = QStringLiteral(" Audio preserved, you can retry.");

// One recognised segment lasting 2000 ms: with the default start it spans 1000 to 3000 ms of its
// chunk.
std::vector<RecognizedSegment> words(const QString& text, qint64 startMs = 1000)
{
    return {RecognizedSegment{text, startMs, startMs + 2000}};
}

// Lists the recogniser's calls by file name, in call order, so a test can check which file was
// heard last.
QStringList fileNames(const std::vector<ScriptedSpeech::Call>& calls)
{
    QStringList names;
    for (const auto& c : calls)
        names << c.fileName;
    return names;
}

// Every outcome of a transcription, from the recording state to the meeting row and its audio.
struct Outcome {
    // Used by SCOPED_TRACE, so a failed expectation names the case it came from.
    const char* name;
    // Prepares chunks, recogniser scripts, availability or free space on a fresh harness before
    // the transcription runs.
    std::function<void(ServiceHarness&, const ServiceHarness::MeetingFolder&)> setUp;
    // Passed to transcribe: forced cases skip recordChunks and start straight from the folder.
    bool force;
    const char* status;
    // Compared with the row's error message; when lastError is unset, it is also what the
    // recorder's lastError must equal.
    std::optional<QString> errorMessage; // also the last error when set
    std::optional<QString> lastError;    // when it differs from errorMessage
    // The recorder's progress expected after the run: 1.0 when recognition ran through, 0.0 when
    // the run stopped before it.
    double progress;
    // Whether the meeting's audio folder still exists afterwards.
    bool audioKept;
    // Whether exactly one transcript row exists for the meeting (otherwise none).
    bool transcriptStored;
};

// The table is built once on first use; each setUp only touches the harness and meeting it is
// given.
const std::vector<Outcome>& outcomes()
{
    static const std::vector<Outcome> all = {
        {"chunk text accepted",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("we agreed on the next steps today")));
             // The chunk is recorded as well as written here, so this run is not forced.
             h.recordChunks(m, 1);
         },
         false, "complete", std::nullopt, std::nullopt, 1.0, false, true},
        {"whole recording accepted",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // Forced with no recorded chunk: the folder's chunk alone is heard and the transcript
             // is accepted.
             h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("one two three four five six")));
         },
         true, "complete", std::nullopt, std::nullopt, 1.0, false, true},
        {"refused by the gate",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // The gate refuses this short text, but it is still stored, and the audio is kept so
             // a retry can hear it again.
             h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("too few words")));
             h.recordChunks(m, 1);
         },
         false, "error", QStringLiteral("Only 4 words from a short recording. Audio preserved for retry."), std::nullopt,
         1.0, true, true},
        {"empty text",
         [](ServiceHarness&, const auto& m) { ServiceHarness::writeChunk(m.dir, 0); }, false, "error",
         QStringLiteral("No audio was captured. The mic may have been muted. Audio preserved for retry."),
         QStringLiteral("No audio detected. Was your mic muted? You can retry transcription."), 1.0, true, true},
        {"parked: model not installed",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // A missing model parks the meeting: status needs_model, progress 0, no transcript,
             // and the run asks for the model with a "transcription needs model" trigger.
             h.speech.setAvailability(SpeechModelAvailability::notInstalled);
         },
         false, "needs_model", std::nullopt, std::nullopt, 0.0, true, false},
        {"parked: forced while downloading",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // Forcing does not get past a model that is still downloading; the meeting is parked
             // just the same.
             h.speech.setAvailability(SpeechModelAvailability::downloading);
         },
         true, "needs_model", std::nullopt, std::nullopt, 0.0, true, false},
        {"parked: assets error while the model is missing",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // The model reads as installed at first and as not installed after the failure, so
             // the assets error parks the meeting instead of reporting it.
             h.speech.setAvailabilitySequence(
                 {SpeechModelAvailability::installed, SpeechModelAvailability::notInstalled});
             h.speech.fail(QStringLiteral("chunk_000.wav"),
                           [] { throw TranscriptionError::speechAnalyzerAssetsUnavailable(QStringLiteral("gone")); });
         },
         true, "needs_model", std::nullopt, std::nullopt, 0.0, true, false},
        {"assets error while installed is reported",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // With no availability sequence, the same assets error is reported as a failure, its
             // detail text placed after "Details:".
             h.speech.fail(QStringLiteral("chunk_000.wav"),
                           [] { throw TranscriptionError::speechAnalyzerAssetsUnavailable(QStringLiteral("stalled")); });
         },
         true, "error",
         QStringLiteral("The speech model (PocketSphinx, US English) isn't installed yet. Install the "
                        "pocketsphinx-en-us package, then retry transcription. Details: stalled")
             + kSuffix,
         std::nullopt, 0.0, true, false},
        {"unsupported does not park: the failure is reported",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // Unsupported availability does not park the meeting: the failure that follows is
             // reported as an error.
             h.speech.setAvailability(SpeechModelAvailability::unsupported);
             h.speech.fail(QStringLiteral("chunk_000.wav"),
                           [] { throw TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("no engine")); });
         },
         false, "error",
         QStringLiteral("On-device speech recognition isn't available on this computer (it needs "
                        "PocketSphinx and its US English model).")
             + kSuffix,
         std::nullopt, 0.0, true, false},
        {"below the free-space floor",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // One byte under 500 × 1,048,576 = 524,288,000 bytes; the message shows 499 MB, the
             // whole megabytes rounded down.
             h.freeBytes = 524'287'999;
         },
         false, "error",
         QStringLiteral("Not enough disk space to transcribe (499 MB free). Free up space and retry.") + kSuffix,
         std::nullopt, 0.0, true, false},
        {"recogniser fails",
         [](ServiceHarness& h, const auto& m) {
             // Chunk 0 holds bytes that are not a WAV, while chunk 1 is valid.
             QFile junk(QDir(m.dir).filePath(QStringLiteral("chunk_000.wav")));
             junk.open(QIODevice::WriteOnly);
             junk.write("not a wav file at all");
             junk.close();
             ServiceHarness::writeChunk(m.dir, 1);
             // The failure is scripted on the combined mic file, so this forced run fails there,
             // with the generic message.
             h.speech.fail(QStringLiteral("_combined_mic.wav"), [] { throw std::runtime_error("decoder crashed"); });
         },
         true, "error", QStringLiteral("Transcription failed. Please try again.") + kSuffix, std::nullopt, 0.0, true,
         false},
        {"unreadable audio",
         [](ServiceHarness& h, const auto& m) {
             ServiceHarness::writeChunk(m.dir, 0);
             // An AudioPlatformError thrown while a chunk is heard becomes the message about a
             // corrupted recording.
             h.speech.fail(QStringLiteral("chunk_000.wav"), [] { throw AudioPlatformError(QStringLiteral("truncated")); });
         },
         true, "error", QStringLiteral("Could not read audio file. The recording may be corrupted.") + kSuffix,
         std::nullopt, 0.0, true, false},
        {"no audio chunks",
         [](ServiceHarness&, const auto&) {}, true, "error",
         QStringLiteral("No audio chunks found. Was the recording saved?") + kSuffix, std::nullopt, 0.0, true, false},
    };
    // A reference to the static table; callers copy nothing.
    return all;
}

} // namespace

TEST(TranscriptionOutcomes, EachOutcomeLeavesStateRowAndAudioAsItShould)
{
    // Each outcome gets a new harness and meeting, so no state carries over from one case to the
    // next.
    for (const auto& c : outcomes()) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        const auto m = h.meeting(QStringLiteral("Planning"), 10);
        c.setUp(h, m);
        h.transcribe(m, c.force);

        EXPECT_EQ(h.database.status(m.id), QString::fromUtf8(c.status));
        EXPECT_EQ(h.database.errorMessage(m.id), c.errorMessage);
        EXPECT_FALSE(h.recorder->isTranscribing());
        // The recorder keeps the id of the meeting it last transcribed after it stops
        // transcribing.
        EXPECT_EQ(h.recorder->transcribingMeetingId(), m.id);
        EXPECT_DOUBLE_EQ(h.recorder->transcriptionProgress(), c.progress);
        // The expected recorder error is lastError when the case sets one, otherwise errorMessage.
        EXPECT_EQ(h.recorder->lastError(), c.lastError ? c.lastError : c.errorMessage);
        EXPECT_EQ(QFileInfo::exists(m.dir), c.audioKept);
        EXPECT_EQ(h.database.transcriptCount(m.id), c.transcriptStored ? 1 : 0);
        // Only parked outcomes ask for the model; every other outcome leaves the trigger list
        // empty.
        if (QString::fromUtf8(c.status) == QLatin1String("needs_model"))
            EXPECT_EQ(h.speech.requestedTriggers(), QStringList{"transcription needs model"});
        else
            EXPECT_TRUE(h.speech.requestedTriggers().isEmpty());
    }
}

// A transcription that ends after the user started the next recording: its error stays on the
// meeting's row, and the Listen tab, whose start cleared what came before, does not show it as if it
// were about the new recording.
TEST(TranscriptionOutcomes, AnErrorEndingAfterALaterStartStaysOnTheMeetingsRowOnly)
{
    // Two ways the next meeting can have begun before this transcription ends: already recording,
    // or a start under way.
    const struct {
        const char* name;
        std::function<void(RecordingCoordinator&)> since;
    } laterStarts[] = {
        {"recording", [](RecordingCoordinator& r) { r.setIsRecording(true); }},
        {"starting", [](RecordingCoordinator& r) { r.noteStartBegan(); }},
    };
    for (const auto& outcome : outcomes()) {
        // Only failures matter here: they are the outcomes that would otherwise put an error on
        // the Listen tab.
        if (QString::fromUtf8(outcome.status) != QLatin1String("error"))
            continue;
        for (const auto& later : laterStarts) {
            SCOPED_TRACE(std::string(outcome.name) + ", the next meeting " + later.name);
            ServiceHarness h;
            const auto m = h.meeting(QStringLiteral("Planning"), 10);
            outcome.setUp(h, m);
            // The later start happens after setUp and before transcribe, so the failure ends with
            // the new meeting already begun.
            later.since(*h.recorder);
            h.transcribe(m, outcome.force);
            EXPECT_EQ(h.database.status(m.id), QStringLiteral("error"));
            EXPECT_EQ(h.database.errorMessage(m.id), outcome.errorMessage);
            // The row keeps the error while the recorder shows none, because the Listen tab now
            // belongs to the new recording.
            EXPECT_EQ(h.recorder->lastError(), std::nullopt);
            EXPECT_FALSE(h.recorder->isTranscribing());
        }
    }
}

TEST(TranscriptionOutcomes, AnAcceptedTranscriptIsStoredTaggedNotifiedTitledAndExported)
{
    ServiceHarness h;
    const auto m = h.meeting(QStringLiteral("Weekly sync"), 10);
    // Passing true writes chunk 0 as a mixed chunk, which the recogniser hears as
    // chunk_000_mixed.wav.
    ServiceHarness::writeChunk(m.dir, 0, true);
    ServiceHarness::writeChunk(m.dir, 1);
    // Chunk 0 is mixed: mic loud in its first half, system loud in its second.
    h.speech.hear(QStringLiteral("chunk_000_mixed.wav"),
                  {{QStringLiteral("the deadline is friday"), 2000, 4000}, {QStringLiteral("agreed"), 20000, 21000}});
    // Heard at 1000–3000 ms in chunk 1, this text is stored at 31000–33000 ms below, so chunk 1's
    // segments are shifted by 30000 ms.
    h.speech.hear(QStringLiteral("chunk_001.wav"), words(QStringLiteral("action item for me")));
    h.recordChunks(m, 2);
    h.transcribe(m);

    const auto stored = h.database.transcript(m.id);
    ASSERT_TRUE(stored.has_value());
    // The mixed chunk's segment at 2000 ms lies in the half where the mic is loud and is labelled
    // Me; the one at 20000 ms lies in the system half and is labelled Them.
    EXPECT_EQ(stored->fullText, QStringLiteral("Me: the deadline is friday\nThem: agreed\nMe: action item for me"));
    EXPECT_EQ(stored->model, QStringLiteral("pocketsphinx_en_us"));
    EXPECT_EQ(stored->language, QStringLiteral("en"));
    EXPECT_TRUE(stored->processingTimeIsNull);
    const std::vector<DetailedSegment> segments = {
        {QStringLiteral("the deadline is friday"), 2000, 4000, kSpeakerMe},
        {QStringLiteral("agreed"), 20000, 21000, kSpeakerThem},
        {QStringLiteral("action item for me"), 31000, 33000, kSpeakerMe},
    };
    EXPECT_EQ(stored->segments, segments);

    // Tags are stored as a JSON array of objects; an absent value parses as an empty array, which
    // fails the comparison below.
    const auto tags = QJsonDocument::fromJson(h.database.tags(m.id).value_or(QString()).toUtf8()).array();
    QStringList keywords;
    for (const auto& t : tags)
        keywords << t.toObject()[QStringLiteral("keyword")].toString();
    EXPECT_EQ(keywords, (QStringList{"deadline", "agreed", "action item"}));

    // The hooks see one title request with the meeting id and full text, then one export of the
    // meeting.
    EXPECT_EQ(h.hooks.calls(), (QStringList{QStringLiteral("title %1 %2 -").arg(uuidText(m.id), stored->fullText),
                                            QStringLiteral("export %1 0").arg(uuidText(m.id))}));
    // The completion notice, then the first milestone in its place.
    processEvents();
    // Two notices are shown, and the current one is the milestone, which replaces the completion
    // notice.
    EXPECT_EQ(h.notices->shownCount(), 2);
    ASSERT_TRUE(h.notices->current().has_value());
    EXPECT_EQ(h.notices->current()->title, QStringLiteral("Your first transcript, captured."));
    EXPECT_EQ(h.notices->current()->icon, QStringLiteral("star.fill"));
    EXPECT_EQ(h.recorder->lastError(), std::nullopt);
}

TEST(TranscriptionOutcomes, CompletionNoticeNamesTheMeetingAndMilestonesShowOnlyAtTheirCounts)
{
    ServiceHarness h;
    // Three completed meetings already exist, so the two below are the fourth and fifth
    // transcripts.
    for (int i = 0; i < 3; ++i)
        h.database.insertMeeting(QStringLiteral("old"), QStringLiteral("/nowhere"), QStringLiteral("complete"));
    for (int n = 4; n <= 5; ++n) {
        const auto m = h.meeting(QStringLiteral("Meeting %1").arg(n), 10);
        ServiceHarness::writeChunk(m.dir, 0);
        h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("plenty of words in here")));
        const int before = h.notices->shownCount();
        h.transcribe(m, true);
        processEvents();
        ASSERT_EQ(h.database.status(m.id), QStringLiteral("complete"));
        // The fourth shows only the completion notice; the fifth also shows the "5 transcripts"
        // milestone, which stays for 10 seconds instead of 8.
        if (n == 4) {
            EXPECT_EQ(h.notices->shownCount(), before + 1);
            EXPECT_EQ(h.notices->current()->title, QStringLiteral("Transcription Complete"));
            EXPECT_EQ(h.notices->current()->body, QStringLiteral("Transcription ready for Meeting 4"));
            EXPECT_EQ(h.notices->current()->iconColor, NoticeColor::systemGreen);
            EXPECT_EQ(h.notices->current()->autoDismissSeconds, 8);
        } else {
            EXPECT_EQ(h.notices->shownCount(), before + 2);
            EXPECT_EQ(h.notices->current()->title, QStringLiteral("5 transcripts captured."));
            EXPECT_EQ(h.notices->current()->autoDismissSeconds, 10);
        }
    }
}

TEST(TranscriptionOutcomes, EmptyTextAsksForTheTitleWithNoTextAndKeepsTheAudio)
{
    ServiceHarness h;
    const auto m = h.meeting(QStringLiteral("Silent"), 10);
    ServiceHarness::writeChunk(m.dir, 0);
    h.transcribe(m, true);
    // With no text heard, the title request carries "-" where the transcript would be, and the
    // audio stays.
    EXPECT_EQ(h.hooks.calls(), QStringList{QStringLiteral("title %1 - -").arg(uuidText(m.id))});
    EXPECT_TRUE(QFileInfo::exists(m.dir));
}

// ---- meetings waiting for the speech model -------------------------------------------------------

TEST(AwaitingModel, ParkedMeetingsAreTranscribedOldestFirstOnceTheModelArrives)
{
    ServiceHarness h;
    h.speech.setAvailability(SpeechModelAvailability::notInstalled);
    // The third argument is 5 for the newer meeting and 50 for the older; the run below must take
    // the 50 one first.
    const auto newer = h.meeting(QStringLiteral("Newer"), 10, 5);
    const auto older = h.meeting(QStringLiteral("Older"), 10, 50);
    for (const auto* m : {&newer, &older})
        ServiceHarness::writeChunk(m->dir, 0);
    h.transcribe(newer);
    h.transcribe(older);
    EXPECT_EQ(h.database.status(newer.id), QStringLiteral("needs_model"));
    EXPECT_EQ(h.database.status(older.id), QStringLiteral("needs_model"));
    // A parked meeting is not heard at all: the recogniser has no calls.
    EXPECT_TRUE(h.speech.calls().empty());

    // An earlier attempt's transcript is replaced, not added to.
    TranscriptionStore::replaceTranscript(h.database.db(), older.id, QStringLiteral("earlier attempt"),
                                          QStringLiteral("en"), {});
    h.speech.setAvailability(SpeechModelAvailability::installed);
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("finally transcribed after the wait")));
    // The kick walks through the needs_model rows; waitIdle then returns false if the service does
    // not settle.
    h.service->transcribeMeetingsAwaitingModel();
    ASSERT_TRUE(h.waitIdle());

    EXPECT_EQ(h.database.status(older.id), QStringLiteral("complete"));
    EXPECT_EQ(h.database.status(newer.id), QStringLiteral("complete"));
    // One row, holding the new text, shows that the earlier attempt's transcript was replaced.
    EXPECT_EQ(h.database.transcriptCount(older.id), 1);
    EXPECT_EQ(h.database.transcript(older.id)->fullText, QStringLiteral("Me: finally transcribed after the wait"));
    const auto calls = h.speech.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Oldest first: the context strings carry each meeting's title.
    EXPECT_EQ(calls[0].context.first(), QStringLiteral("Older"));
    EXPECT_EQ(calls[1].context.first(), QStringLiteral("Newer"));
}

namespace {
// Two meetings waiting for the model, first the older; the kick transcribing them is started and
// holds at the gate inside the first one's transcription.
std::pair<ServiceHarness::MeetingFolder, ServiceHarness::MeetingFolder> kickHeldAtTheFirst(ServiceHarness& h)
{
    // Rows are created already in needs_model, without a parking run, with First older (50) than
    // Second (5).
    const auto first = h.meeting(QStringLiteral("First"), 10, 50, QStringLiteral("needs_model"));
    const auto second = h.meeting(QStringLiteral("Second"), 10, 5, QStringLiteral("needs_model"));
    for (const auto* m : {&first, &second})
        ServiceHarness::writeChunk(m->dir, 0);
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("words enough to pass the gate")));
    // The recogniser blocks on chunk_000.wav until the gate opens, so the kick stops inside
    // First's transcription.
    h.speech.holdAt(QStringLiteral("chunk_000.wav"), &h.gate);
    h.service->transcribeMeetingsAwaitingModel();
    // Returns only once the recogniser is waiting at the gate, so the test knows where the kick
    // stands.
    EXPECT_TRUE(runUntil([&] { return h.gate.waiting(); }));
    return {first, second};
}
} // namespace

TEST(AwaitingModel, ARecordingStartedMidKickDefersTheRest)
{
    ServiceHarness h;
    const auto [first, second] = kickHeldAtTheFirst(h);
    EXPECT_EQ(h.database.status(first.id), QStringLiteral("transcribing"));
    // A recording starts while the kick is held; when First finishes, the kick must stop before
    // Second.
    h.recorder->setIsRecording(true);
    h.gate.open();
    ASSERT_TRUE(h.waitIdle());

    EXPECT_EQ(h.database.status(first.id), QStringLiteral("complete"));
    EXPECT_EQ(h.database.status(second.id), QStringLiteral("needs_model"));
    EXPECT_EQ(h.speech.calls().size(), 1u);

    // A kick while the recording runs transcribes nothing; after it, the rest goes.
    h.service->transcribeMeetingsAwaitingModel();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(second.id), QStringLiteral("needs_model"));
    h.recorder->setIsRecording(false);
    h.service->transcribeMeetingsAwaitingModel();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(second.id), QStringLiteral("complete"));
}

// The kick that follows a transcription used to start while that transcription still held the
// service, so it could find it busy, defer, and leave the waiting meetings parked.
TEST(AwaitingModel, EveryFinishedTranscriptionTranscribesTheMeetingsThatWaited)
{
    ServiceHarness h;
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("enough words to be accepted here")));
    // The sequence is run 25 times because the result depends on when the kick after a
    // transcription finds the service free.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        const auto parked = h.meeting(QStringLiteral("Parked"), 10, 50, QStringLiteral("needs_model"));
        const auto fresh = h.meeting(QStringLiteral("Fresh"), 10, 5);
        ServiceHarness::writeChunk(parked.dir, 0);
        ServiceHarness::writeChunk(fresh.dir, 0);
        // Transcribing the fresh meeting must also bring the parked one to complete before this
        // call returns.
        h.transcribe(fresh, true);
        ASSERT_EQ(h.database.status(fresh.id), QStringLiteral("complete"));
        ASSERT_EQ(h.database.status(parked.id), QStringLiteral("complete"));
    }
}

// A request that took the service between two waiting meetings used to end the run there.
TEST(AwaitingModel, ARequestTakingTheServiceMidRunLetsTheRestFollow)
{
    ServiceHarness h;
    const auto [first, second] = kickHeldAtTheFirst(h);
    // A meeting stopped now waits its turn; it has no audio, so it fails and starts no kick itself.
    const auto stopped = h.meeting(QStringLiteral("Stopped"), 10);
    // Starts while the kick holds the service, with an empty model name and without forcing.
    h.service->startTranscription(stopped.id, stopped.dir, {}, false);
    h.gate.open();
    ASSERT_TRUE(h.waitIdle());

    // Stopped has no chunks, so it fails; First and Second must still both complete after it.
    EXPECT_EQ(h.database.status(stopped.id), QStringLiteral("error"));
    EXPECT_EQ(h.database.status(first.id), QStringLiteral("complete"));
    EXPECT_EQ(h.database.status(second.id), QStringLiteral("complete"));
}

TEST(AwaitingModel, AParkedMeetingWhoseAudioIsGoneBecomesAnErrorAndTheNextStillRuns)
{
    ServiceHarness h;
    const auto gone = h.meeting(QStringLiteral("Gone"), 10, 50, QStringLiteral("needs_model"));
    const auto next = h.meeting(QStringLiteral("Next"), 10, 5, QStringLiteral("needs_model"));
    // The older meeting's folder is deleted, so the kick finds no audio for it.
    QDir(gone.dir).removeRecursively();
    ServiceHarness::writeChunk(next.dir, 0);
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("words enough to pass the gate")));
    // Another kick has already claimed this one: its row is no longer needs_model, so it is skipped.
    const auto claimed = h.meeting(QStringLiteral("Claimed"), 10, 20, QStringLiteral("transcribing"));

    h.service->transcribeMeetingsAwaitingModel();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(gone.id), QStringLiteral("error"));
    EXPECT_EQ(h.database.errorMessage(gone.id),
              QStringLiteral("Audio was no longer available when the speech model finished installing."));
    EXPECT_EQ(h.database.status(next.id), QStringLiteral("complete"));
    // The claimed meeting stays transcribing because the kick picks up only rows whose status is
    // needs_model.
    EXPECT_EQ(h.database.status(claimed.id), QStringLiteral("transcribing"));
}

// ---- mends -------------------------------------------------------------------------------------

// A stop while another meeting was transcribing used to drop the request: the meeting stayed
// "transcribing" for ever.
TEST(TranscriptionMends, ARequestArrivingMeanwhileIsQueuedNotDropped)
{
    ServiceHarness h;
    const auto first = h.meeting(QStringLiteral("First"), 10);
    const auto second = h.meeting(QStringLiteral("Second"), 10);
    ServiceHarness::writeChunk(first.dir, 0);
    ServiceHarness::writeChunk(second.dir, 0);
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("enough words to be accepted here")));
    // The first meeting's recognition is held, so the second request arrives while the service is
    // busy.
    h.speech.holdAt(QStringLiteral("chunk_000.wav"), &h.gate);

    h.service->startTranscription(first.id, first.dir, QStringLiteral("openai_whisper-small"), true);
    ASSERT_TRUE(runUntil([&] { return h.gate.waiting(); }));
    h.service->startTranscription(second.id, second.dir, QStringLiteral("openai_whisper-small"), true);
    // The queued request has already moved the second meeting's row to transcribing.
    EXPECT_EQ(h.database.status(second.id), QStringLiteral("transcribing"));
    h.gate.open();
    ASSERT_TRUE(h.waitIdle());

    EXPECT_EQ(h.database.status(first.id), QStringLiteral("complete"));
    EXPECT_EQ(h.database.status(second.id), QStringLiteral("complete"));
    // Both meetings are heard, one after the other, so the recogniser sees two calls.
    EXPECT_EQ(h.speech.calls().size(), 2u);
}

TEST(TranscriptionMends, StartsFromManyThreadsAtOnceRunOneAtATimeAndAllFinish)
{
    ServiceHarness h;
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("enough words to be accepted here")));
    std::vector<ServiceHarness::MeetingFolder> meetings;
    for (int i = 0; i < 6; ++i) {
        meetings.push_back(h.meeting(QStringLiteral("M%1").arg(i), 10));
        ServiceHarness::writeChunk(meetings.back().dir, 0);
    }
    std::vector<std::thread> threads;
    for (const auto& m : meetings)
        threads.emplace_back([&h, m] { h.service->startTranscription(m.id, m.dir, QString(), true); });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(h.waitIdle());
    for (const auto& m : meetings)
        EXPECT_EQ(h.database.status(m.id), QStringLiteral("complete"));
}

// A chunk that failed used to leave a hole in a transcript that could still pass the gate, and the
// audio behind the hole was deleted.
TEST(TranscriptionMends, AFailedChunkSendsTheMeetingDownTheWholeRecordingPath)
{
    ServiceHarness h;
    const auto m = h.meeting(QStringLiteral("Holes"), 10);
    for (int i = 0; i < 3; ++i)
        ServiceHarness::writeChunk(m.dir, i);
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("first chunk words here")));
    // The middle chunk fails, so the meeting is heard again from the combined mic file.
    h.speech.fail(QStringLiteral("chunk_001.wav"), [] { throw std::runtime_error("recogniser hiccup"); });
    h.speech.hear(QStringLiteral("chunk_002.wav"), words(QStringLiteral("third chunk words here")));
    // Only the combined file holds the middle text, so finding it in the transcript shows that
    // path was taken.
    h.speech.hear(QStringLiteral("_combined_mic.wav"),
                  {{QStringLiteral("first chunk words here"), 1000, 3000},
                   {QStringLiteral("the middle that the chunk lost"), 31000, 33000},
                   {QStringLiteral("third chunk words here"), 61000, 63000}});
    h.recordChunks(m, 3);
    h.transcribe(m);

    EXPECT_EQ(h.database.status(m.id), QStringLiteral("complete"));
    const auto stored = h.database.transcript(m.id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->fullText.contains(QStringLiteral("the middle that the chunk lost")));
    // The combined file is the last file heard, after the chunks.
    EXPECT_EQ(fileNames(h.speech.calls()).last(), QStringLiteral("_combined_mic.wav"));
}

// A chunk whose header lost its sizes is heard; one no reader can take keeps the meeting's audio.
TEST(TranscriptionMends, DamagedChunksAreHeardOrKeepTheAudio)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        bool secondHeard;
        bool audioKept;
    };
    const std::vector<Case> cases = {
        {"sizes zero", [](const QString& p) { DamagedWav::setRiffSize(p, 0); DamagedWav::setDataSize(p, 0); }, true, false},
        {"claims 1 Hz", [](const QString& p) { DamagedWav::setSampleRate(p, 1); }, false, true},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        const auto m = h.meeting(QStringLiteral("Damaged"), 10);
        ServiceHarness::writeChunk(m.dir, 0);
        // writeChunk returns the chunk's path, which the damage function edits in place.
        c.damage(ServiceHarness::writeChunk(m.dir, 1));
        h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("we agreed on the next steps today")));
        h.speech.hear(QStringLiteral("chunk_001.wav"), words(QStringLiteral("and the budget is approved")));
        h.recordChunks(m, 2);
        h.transcribe(m);

        EXPECT_EQ(h.database.status(m.id), QStringLiteral("complete")) << c.name;
        const auto stored = h.database.transcript(m.id);
        ASSERT_TRUE(stored.has_value()) << c.name;
        EXPECT_EQ(stored->fullText.contains(QStringLiteral("budget")), c.secondHeard) << c.name;
        EXPECT_EQ(QFileInfo::exists(m.dir), c.audioKept) << c.name;
    }
}

TEST(TranscriptionMends, ATimedOutChunkAlsoTakesTheWholeRecordingPath)
{
    ServiceHarness h;
    const auto m = h.meeting(QStringLiteral("Slow"), 10);
    ServiceHarness::writeChunk(m.dir, 0);
    ServiceHarness::writeChunk(m.dir, 1);
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("first chunk words here")));
    // Chunk 1 is held at the gate and never answers, so its deadline passes.
    h.speech.holdAt(QStringLiteral("chunk_001.wav"), &h.gate);
    h.speech.hear(QStringLiteral("_combined_mic.wav"), words(QStringLiteral("all of it heard in one go")));
    h.recordChunks(m, 2);
    // Recognition of recorded chunks begins before the transcription is started, so chunk 1 is
    // already held here.
    ASSERT_TRUE(runUntil([&] { return h.gate.waiting(); }));
    h.service->startTranscription(m.id, m.dir, QString(), false);
    // Waits until the service is waiting on the test clock, so the advance below reaches that
    // timeout.
    ASSERT_TRUE(runUntil([&] { return h.clock.waiters() > 0; }));
    // Moving the test clock 120000 ms on passes the chunk's deadline without any real wait.
    h.clock.advance(120'000);
    // The meeting completes from the combined file while chunk 1 is still held; the gate is opened
    // only afterwards.
    ASSERT_TRUE(runUntil([&] { return h.database.status(m.id) == QLatin1String("complete"); }, std::chrono::seconds(30)));
    h.gate.open();
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.transcript(m.id)->fullText, QStringLiteral("Me: all of it heard in one go"));
}

// A retry used to delete the old transcript first: when the new attempt failed, nothing was left.
TEST(TranscriptionMends, ARetryReplacesTheOldTranscriptOnlyWhenTheNewOneIsStored)
{
    ServiceHarness h;
    const auto m = h.meeting(QStringLiteral("Retry me"), 60);
    ServiceHarness::writeChunk(m.dir, 0);
    // Three words are refused by the gate: the status becomes error, and the text and audio are
    // kept.
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("only three words")));
    h.transcribe(m, true);
    ASSERT_EQ(h.database.status(m.id), QStringLiteral("error")); // refused by the gate, audio kept
    ASSERT_EQ(h.database.transcript(m.id)->fullText, QStringLiteral("Me: only three words"));

    // The retry now fails in the recogniser, and the earlier transcript must survive it.
    h.speech.fail(QStringLiteral("chunk_000.wav"), [] { throw std::runtime_error("engine down"); });
    h.service->retryTranscription(m.id);
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(m.id), QStringLiteral("error"));
    ASSERT_EQ(h.database.transcriptCount(m.id), 1);
    EXPECT_EQ(h.database.transcript(m.id)->fullText, QStringLiteral("Me: only three words"));

    // An empty function passed to fail comes before the twelve-word text, which the next retry
    // must hear.
    h.speech.fail(QStringLiteral("chunk_000.wav"), {});
    QStringList many;
    for (int i = 0; i < 12; ++i)
        many << QStringLiteral("word");
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(many.join(QLatin1Char(' '))));
    h.service->retryTranscription(m.id);
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(m.id), QStringLiteral("complete"));
    EXPECT_EQ(h.database.transcriptCount(m.id), 1);
    EXPECT_EQ(h.database.transcript(m.id)->fullText, QStringLiteral("Me: ") + many.join(QLatin1Char(' ')));
}

TEST(TranscriptionMends, RetryOfDeletedAudioOnlyNotesItAndRetryWhileBusyIsRefused)
{
    ServiceHarness h;
    // A meeting already complete, with a start value of 0, whose folder is then deleted.
    const auto done = h.meeting(QStringLiteral("Done"), 10, 0, QStringLiteral("complete"));
    QDir(done.dir).removeRecursively();
    // Retrying without audio leaves the status complete and only sets the row's error message.
    h.service->retryTranscription(done.id);
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(done.id), QStringLiteral("complete"));
    EXPECT_EQ(h.database.errorMessage(done.id), QStringLiteral("Audio files were deleted. Cannot retry transcription."));

    const auto busy = h.meeting(QStringLiteral("Busy"), 10);
    ServiceHarness::writeChunk(busy.dir, 0);
    h.speech.holdAt(QStringLiteral("chunk_000.wav"), &h.gate);
    h.service->startTranscription(busy.id, busy.dir, QString(), true);
    ASSERT_TRUE(runUntil([&] { return h.gate.waiting(); }));
    const auto other = h.meeting(QStringLiteral("Other"), 10, 0, QStringLiteral("error"));
    // The held transcription keeps the service busy, so this retry is refused through lastError
    // and the row stays as it was.
    h.service->retryTranscription(other.id);
    processEvents();
    EXPECT_EQ(h.recorder->lastError(), QStringLiteral("Another transcription is still running. Try again when it finishes."));
    EXPECT_EQ(h.database.status(other.id), QStringLiteral("error"));
    h.gate.open();
    ASSERT_TRUE(h.waitIdle());
}

// With no open database the text used to be accepted and the audio deleted, though nothing was stored.
TEST(TranscriptionMends, WithNoOpenDatabaseTheAudioIsKeptAndTheFailureShown)
{
    // The manager is never opened, so every write to the database fails.
    DatabaseManager closed(makeTempDir(QStringLiteral("closed")));
    ServiceHarness h(&closed);
    const QString dir = h.database.audioRoot() + QStringLiteral("/no-db-meeting");
    QDir().mkpath(dir);
    ServiceHarness::writeChunk(dir, 0);
    QStringList many;
    for (int i = 0; i < 20; ++i)
        many << QStringLiteral("word");
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(many.join(QLatin1Char(' '))));
    const QUuid id = QUuid::createUuid();
    // Both the chunk path and the forced path must keep the audio and report the failure.
    for (bool force : {false, true}) {
        h.chunks->startSession(id);
        h.chunks->enqueueChunk(id, 0, QDir(dir).filePath(QStringLiteral("chunk_000.wav")));
        h.service->startTranscription(id, dir, QString(), force);
        ASSERT_TRUE(h.waitIdle());
        // The chunk is kept although twenty words would pass the gate, because nothing could be
        // stored.
        EXPECT_TRUE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("chunk_000.wav")))) << force;
        EXPECT_EQ(h.recorder->lastError(), QStringLiteral("Transcription failed. Please try again.") + kSuffix);
        EXPECT_DOUBLE_EQ(h.recorder->transcriptionProgress(), 0.0);
    }
    // No title or export is requested when nothing was stored.
    EXPECT_TRUE(h.hooks.calls().isEmpty());
}

// Audio folders are deleted only when their real location lies inside the data folder's audio/.
TEST(TranscriptionMends, AudioOutsideTheAudioFolderIsNeverDeleted)
{
    ServiceHarness h;
    h.speech.hear(QStringLiteral("chunk_000.wav"), words(QStringLiteral("enough words to be accepted here")));
    const QString outside = makeTempDir(QStringLiteral("precious"));
    ServiceHarness::writeChunk(outside, 0);
    const QUuid straight = h.database.insertMeeting(QStringLiteral("Outside"), outside, QStringLiteral("transcribing"), 10);
    // The folder argument is empty, so the folder comes from the meeting's row; that folder is
    // outside audio/.
    h.service->startTranscription(straight, QString(), QString(), true);
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(straight), QStringLiteral("complete"));
    EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("chunk_000.wav"))));

    // A link inside audio/ that leads out of it is not followed.
    QDir().mkpath(h.database.audioRoot());
    const QString link = h.database.audioRoot() + QStringLiteral("/linked");
    // A symbolic link inside audio/ that points to the outside folder.
    ASSERT_TRUE(QFile::link(outside, link));
    const QUuid linked = h.database.insertMeeting(QStringLiteral("Linked"), link, QStringLiteral("transcribing"), 10);
    h.service->startTranscription(linked, QString(), QString(), true);
    ASSERT_TRUE(h.waitIdle());
    EXPECT_EQ(h.database.status(linked), QStringLiteral("complete"));
    EXPECT_TRUE(QFileInfo::exists(QDir(outside).filePath(QStringLiteral("chunk_000.wav"))));

    // The audio root itself is not a meeting's folder either.
    const QUuid root = h.database.insertMeeting(QStringLiteral("Root"), h.database.audioRoot(),
                                                QStringLiteral("transcribing"), 10);
    // A chunk in the audio root itself, with the root given as this meeting's folder.
    ServiceHarness::writeChunk(h.database.audioRoot(), 0);
    h.service->startTranscription(root, QString(), QString(), true);
    ASSERT_TRUE(h.waitIdle());
    // The audio root is still there after the meeting completes.
    EXPECT_TRUE(QFileInfo::exists(h.database.audioRoot()));
}

TEST(TranscriptionProgress, ReportsMoveTheBarForwardOnly)
{
    ServiceHarness h;
    h.service->publishProgress(TranscriptionPhase::transcribing, 0.5);
    processEvents();
    // Transcribing maps its fraction into 0.05–0.95: 0.05 + 0.5 × 0.90 = 0.5.
    EXPECT_DOUBLE_EQ(h.recorder->transcriptionProgress(), 0.05 + 0.5 * (0.95 - 0.05));
    // A preparing report changes the phase, but its lower value does not move the bar back from
    // 0.5.
    h.service->publishProgress(TranscriptionPhase::preparing, 0.2);
    processEvents();
    EXPECT_EQ(h.recorder->transcriptionPhase(), TranscriptionPhase::preparing);
    EXPECT_DOUBLE_EQ(h.recorder->transcriptionProgress(), 0.05 + 0.5 * (0.95 - 0.05));
    h.service->publishProgress(TranscriptionPhase::finalizing, 1.0);
    // After a finalizing report of 1.0 and a transcribing report of 7, the bar rests at 0.95, the
    // top of the range.
    h.service->publishProgress(TranscriptionPhase::transcribing, 7);
    processEvents();
    EXPECT_DOUBLE_EQ(h.recorder->transcriptionProgress(), 0.95);

    // A status update for a meeting without a row changes nothing.
    h.service->updateMeetingStatus(QUuid::createUuid(), MeetingStatus::error, QStringLiteral("x"));
}
