/*
 * Tests the transcription rules and audio helpers directly, with no pipeline running. The rule
 * tests cover segment timing and ordering, speaker-labelled text, collect timeouts, quality gates,
 * storage floors, milestones, error texts, topic tagging, its JSON and context-string assembly.
 * The audio tests cover ChunkAudio signal detection, chunk planning, loading to 16 kHz mono,
 * mixing and speaker attribution. Most tests are tables in which each row is one traced case.
 * Audio tests write WAV fixtures into a per-test temporary folder through the Wav helpers and read
 * results back.
 */
#include "core/common/CalendarService.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/TopicTaggingService.h"
#include "core/transcription/TranscriptFormat.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/TranscriptionRules.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/speech/SpeechEngineError.h"
#include "support/TestSupport.h"
#include "WavFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <gtest/gtest.h>

using namespace kelvara;
namespace Wav = kelvara::test::Wav;

TEST(TranscriptFormat, ChunkTimesBecomeMeetingTimesThroughFloatSeconds)
{
    struct Case {
        qint64 startMs, endMs;
        int chunk;
        qint64 wantStart, wantEnd;
    };
    const Case cases[] = {
        {1234, 1234, 0, 1233, 1233},      // the float seconds land just below the exact sum
        {1500, 2750, 2, 61500, 62750},
        {5000, 4000, 1, 35000, 35000},     // an end before its start is raised to the start
        {0, 29990, 3, 90000, 119989},      // 29.99f is just below 29.99
    };
    for (const auto& c : cases) {
        const auto lines = segmentsToLines({RecognizedSegment{QStringLiteral(" x "), c.startMs, c.endMs}}, kSpeakerMe);
        // The chunk offset is chunk times kChunkDurationSeconds, which the second row shows is 30.
        // For example, chunk 2 adds 60 s, so 1.5 s becomes 61.5 s, or 61500 ms. In the first row
        // the float sum 1.234 truncates to 1233.
        const auto out = buildDetailedSegments(lines, c.chunk * kChunkDurationSeconds);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].startMs, c.wantStart) << c.startMs;
        EXPECT_EQ(out[0].endMs, c.wantEnd) << c.endMs;
        EXPECT_EQ(out[0].text, QStringLiteral("x"));
        EXPECT_EQ(out[0].speaker, kSpeakerMe);
    }
}

TEST(TranscriptFormat, BlankTextsAreDroppedAndLinesSortStablyByStart)
{
    // The whitespace-only text is dropped, leaving three lines. "late" and "tie" share start 2000
    // and keep their input order even though "tie" ends first.
    const auto lines = segmentsToLines({{QStringLiteral("late"), 2000, 2500},
                                        {QStringLiteral(" \n\t "), 100, 200},
                                        {QStringLiteral("early"), 1000, 1500},
                                        {QStringLiteral("tie"), 2000, 2100}},
                                       kSpeakerThem);
    ASSERT_EQ(lines.size(), 3u);
    const auto out = buildDetailedSegments(lines, 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].text, QStringLiteral("early"));
    EXPECT_EQ(out[1].text, QStringLiteral("late"));
    EXPECT_EQ(out[2].text, QStringLiteral("tie"));
}

TEST(TranscriptFormat, SegmentsOfAllChunksOrderByStartAndEqualStartsKeepChunkOrder)
{
    // Chunk 1 is listed before chunk 0. The merge sorts by meeting start: "z" at 100, then the
    // three at 30000. Among those, chunk 0's "a" comes first, and within chunk 1 "b" and "c" keep
    // their order.
    std::vector<ChunkSegments> chunks = {
        {1, {{QStringLiteral("b"), 30000, 31000, kSpeakerThem}, {QStringLiteral("c"), 30000, 30500, kSpeakerMe}}},
        {0, {{QStringLiteral("a"), 30000, 30200, kSpeakerMe}, {QStringLiteral("z"), 100, 200, kSpeakerMe}}},
    };
    const auto all = mergeChunkSegments(chunks);
    QStringList order;
    for (const auto& s : all)
        order << s.text;
    EXPECT_EQ(order, (QStringList{"z", "a", "b", "c"}));
}

TEST(TranscriptFormat, OnlyTheFirstLineOfASpeakersRunCarriesTheLabel)
{
    auto seg = [](const char* text, qint64 start, const QString& speaker) {
        return DetailedSegment{QString::fromUtf8(text), start, start + 10, speaker};
    };
    // A label is written whenever the speaker differs from the previous line. That is why "Me" is
    // labelled again at D after Them's line.
    EXPECT_EQ(formatSpeakerText({seg("A", 0, kSpeakerMe), seg("B", 10, kSpeakerMe), seg("C", 20, kSpeakerThem),
                                 seg("D", 30, kSpeakerMe)}),
              QStringLiteral("Me: A\nB\nThem: C\nMe: D"));
    // Input order does not matter; texts lose spaces and tabs at their ends.
    EXPECT_EQ(formatSpeakerText({seg(" two\t", 20, kSpeakerThem), seg("one", 10, kSpeakerMe)}),
              QStringLiteral("Me: one\nThem: two"));
    // An empty segment list gives a null QString, not a single label.
    EXPECT_EQ(formatSpeakerText({}), QString());
}

TEST(TranscriptFormat, CollectWaitIs45SecondsPerOutstandingChunkAndAtLeast120)
{
    // The cases match max(120, 45 × remaining). For example, 3 chunks give 135 and 2 chunks would
    // give 90, which is raised to 120.
    const std::pair<qint64, qint64> cases[] = {{0, 120}, {1, 120}, {2, 120}, {3, 135}, {5, 225}, {10, 450}};
    for (auto [remaining, seconds] : cases)
        EXPECT_EQ(collectTimeoutSeconds(remaining), seconds) << remaining;
}

TEST(QualityGate, WordsAgainstAudibleSeconds)
{
    struct Case {
        int words;
        std::optional<qint64> seconds;
        const char* reason; // nullptr: passes
    };
    // From the rows: 60 s needs 12 words and 600 s needs 120, which is one word per 5 s.
    // Recordings under 60 s need only 5 words. When seconds are unknown, zero or negative, a flat
    // 15-word floor applies. Each failure reason ends with the same retry note.
    const Case cases[] = {
        {12, 60, nullptr},
        {11, 60, "Got 11 words from 60s of audio (expected ~12+). Audio preserved for retry."},
        {120, 600, nullptr},
        {119, 600, "Got 119 words from 600s of audio (expected ~120+). Audio preserved for retry."},
        {5, 59, nullptr},
        {4, 59, "Only 4 words from a short recording. Audio preserved for retry."},
        {5, 1, nullptr},
        {15, std::nullopt, nullptr},
        {14, std::nullopt, "Only 14 words transcribed. Audio preserved for retry."},
        {14, 0, "Only 14 words transcribed. Audio preserved for retry."},
        {0, -3, "Only 0 words transcribed. Audio preserved for retry."},
    };
    for (const auto& c : cases) {
        const auto failure = qualityGateFailure(c.words, c.seconds);
        if (c.reason)
            EXPECT_EQ(failure, QString::fromUtf8(c.reason)) << c.words;
        else
            EXPECT_FALSE(failure.has_value()) << c.words << " " << failure.value_or(QString()).toStdString();
    }
}

TEST(QualityGate, WordsAreSplitAtSpacesOnly)
{
    // Only spaces split words. The newline leaves "hello\nThem:" as one word, giving 3. The tab
    // leaves "b\tc" whole, giving 2. Runs of spaces produce no empty words.
    EXPECT_EQ(countWords(QStringLiteral("Me: hello\nThem: hi")), 3);
    EXPECT_EQ(countWords(QStringLiteral("   ")), 0);
    EXPECT_EQ(countWords(QString()), 0);
    EXPECT_EQ(countWords(QStringLiteral("a  b\tc")), 2);
}

TEST(QualityGate, FreeSpaceFloorIs500MiB)
{
    // The floor is 500 × 1,048,576 = 524,288,000 bytes. One byte less reports 499, so free
    // megabytes are rounded down. Unknown free space never blocks.
    EXPECT_EQ(insufficientStorageFreeMB(524'288'000), std::nullopt);
    EXPECT_EQ(insufficientStorageFreeMB(524'287'999), 499);
    EXPECT_EQ(insufficientStorageFreeMB(0), 0);
    EXPECT_EQ(insufficientStorageFreeMB(std::nullopt), std::nullopt);
}

TEST(QualityGate, MilestonesAtTheirCountsOnly)
{
    // Every count from 0 to 120 is checked, so no count outside the six listed may yield a
    // milestone.
    for (qint64 n = 0; n <= 120; ++n) {
        const bool key = n == 1 || n == 5 || n == 10 || n == 25 || n == 50 || n == 100;
        EXPECT_EQ(milestoneFor(n).has_value(), key) << n;
    }
    EXPECT_EQ(milestoneFor(1)->title, QStringLiteral("Your first transcript, captured."));
    EXPECT_EQ(milestoneFor(5)->body, QStringLiteral("You're building a searchable archive of every conversation. No more "
                                                    "\"what did we decide?\""));
    EXPECT_EQ(milestoneFor(100)->title, QStringLiteral("100 transcripts. Legend."));
}

namespace {
// A local error carrying only a domain and code exercises the coded-error branch of
// friendlyTranscriptionError. The expected text shows both values.
struct SpeechLayerFailure : std::exception, DomainCodedError {
    QString errorDomain() const override { return QStringLiteral("com.kelvara.Speech"); }
    qint64 errorCode() const override { return 7; }
};
} // namespace

TEST(TranscriptionErrors, DescriptionsAndFriendlyTexts)
{
    EXPECT_EQ(TranscriptionError::insufficientStorage(499).description(),
              QStringLiteral("Not enough disk space to transcribe (499 MB free). Free up space and retry."));
    EXPECT_EQ(TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("r")).description(),
              QStringLiteral("SKIP: SPEECH_ANALYZER_UNAVAILABLE - r"));
    EXPECT_EQ(TranscriptionError::speechAnalyzerAssetsUnavailable(QStringLiteral("r")).description(),
              QStringLiteral("SKIP: SPEECH_ANALYZER_ASSETS_UNAVAILABLE - r"));
    EXPECT_EQ(TranscriptionError::noAudioChunks().description(), QStringLiteral("No audio chunks to concatenate."));

    const QString summary = QStringLiteral("asset=installed");
    struct Case {
        std::function<void()> raise;
        QString text;
    };
    // Each case throws and is caught as std::exception. The expected texts show that
    // SpeechEngineError's recognitionFailed kind maps to domain com.kelvara.Speech code 3. They
    // also show that the given summary follows "Speech model state —" for coded errors, and that
    // an uncoded runtime_error falls back to the generic retry text.
    const std::vector<Case> cases = {
        {[] { throw TranscriptionError::speechAnalyzerUnavailable(QStringLiteral("any")); },
         QStringLiteral("On-device speech recognition isn't available on this computer (it needs "
                        "PocketSphinx and its US English model).")},
        {[] { throw TranscriptionError::speechAnalyzerAssetsUnavailable(QStringLiteral("gone")); },
         QStringLiteral("The speech model (PocketSphinx, US English) isn't installed yet. Install the "
                        "pocketsphinx-en-us package, then retry transcription. Details: gone")},
        {[] { throw TranscriptionError::noAudioFound(); }, QStringLiteral("No audio chunks found. Was the recording saved?")},
        {[] { throw SpeechLayerFailure(); },
         QStringLiteral("On-device transcription error (com.kelvara.Speech 7). Speech model state — asset=installed.")},
        {[] { throw SpeechEngineError(SpeechEngineError::Kind::recognitionFailed, QStringLiteral("front end")); },
         QStringLiteral("On-device transcription error (com.kelvara.Speech 3). Speech model state — asset=installed.")},
        {[] { throw AudioPlatformError(QStringLiteral("bad header")); },
         QStringLiteral("Could not read audio file. The recording may be corrupted.")},
        {[] { throw std::runtime_error("boom"); }, QStringLiteral("Transcription failed. Please try again.")},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Reached only if raise returned without throwing.
            FAIL();
        } catch (const std::exception& e) {
            EXPECT_EQ(friendlyTranscriptionError(e, summary), c.text);
        }
    }
}

TEST(TopicTags, CasesOfTheKeywordList)
{
    const auto& tagger = TopicTaggingService::shared();
    auto keywords = [&](const QString& text) {
        QStringList out;
        for (const auto& r : tagger.tag(text))
            out << r.keyword;
        return out;
    };
    // "next steps" also holds "next step": two results at one position, list order kept.
    const auto steps = tagger.tag(QStringLiteral("Me: Our NEXT STEPS are clear."));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].keyword, QStringLiteral("next steps"));
    EXPECT_EQ(steps[1].keyword, QStringLiteral("next step"));
    EXPECT_EQ(steps[0].position, 8);
    EXPECT_EQ(steps[0].context, steps[1].context);
    EXPECT_EQ(steps[0].context, QStringLiteral("Me: Our NEXT STEPS are clear"));

    // These rows show matches inside words ("undecided", "co-owner", "disagreed") and across word
    // boundaries ("go to double" holds "to do").
    EXPECT_EQ(keywords(QStringLiteral("ACTION ITEM for Bob")), QStringList{"action item"});
    EXPECT_EQ(keywords(QStringLiteral("undecided")), QStringList{"decided"});
    EXPECT_EQ(keywords(QStringLiteral("co-owner")), QStringList{"owner"});
    EXPECT_EQ(keywords(QStringLiteral("disagreed")), QStringList{"agreed"});
    EXPECT_EQ(keywords(QStringLiteral("go to double")), QStringList{"to do"});
    EXPECT_EQ(keywords(QStringLiteral("todo and to do")), (QStringList{"todo", "to do"}));
    EXPECT_EQ(keywords(QStringLiteral("follow up, follow-up")), (QStringList{"follow up", "follow-up"}));
    EXPECT_TRUE(keywords(QStringLiteral("nothing here")).isEmpty());

    // The text holds four matches, ordered by position. "owner" starts at 0, "decision" at 6,
    // "owner" at 15 after the space at 14, and the last "owner" at 22 after ". ".
    const auto three = tagger.tag(QStringLiteral("owner decision owner. owner"));
    QList<int> positions;
    for (const auto& r : three)
        positions << r.position;
    EXPECT_EQ(positions, (QList<int>{0, 6, 15, 22}));
    EXPECT_EQ(three[1].keyword, QStringLiteral("decision"));
}

TEST(TopicTags, ContextIsTheFirstLongPieceOfTheWindowElseTheWholeWindow)
{
    // The window reaches back into the previous sentence. Its first piece, "Them: We met on
    // Monday", is long enough to be chosen.
    const QString earlier = QStringLiteral("Them: We met on Monday. ");
    const auto r = TopicTaggingService::shared().tag(earlier + QStringLiteral("The deadline is Friday! Bye."));
    ASSERT_EQ(r.size(), 1u);
    // The window starts in an earlier sentence, whose piece comes first.
    EXPECT_EQ(r[0].context, QStringLiteral("Them: We met on Monday"));

    // No piece of this short text counts as long, so the whole trimmed window is returned.
    EXPECT_EQ(TopicTaggingService::surroundingSentence(QStringLiteral(" a. b! own? c "), 6),
              QStringLiteral("a. b! own? c"));

    // Position 211 is 200 x's plus ". Then the ". The context holds 109 x's, matching a window
    // that starts 120 characters earlier at index 91 and runs to the first period.
    const QString far = QString(200, QLatin1Char('x')) + QStringLiteral(". Then the owner spoke. ");
    const int position = int(far.indexOf(QStringLiteral("owner")));
    EXPECT_EQ(position, 211);
    EXPECT_EQ(TopicTaggingService::surroundingSentence(far, position), QString(109, QLatin1Char('x')));
}

TEST(TopicTags, WindowIsClampedInsideTheText)
{
    // A position past the end (lower-casing can lengthen a text) gives an empty context, no crash.
    EXPECT_EQ(TopicTaggingService::surroundingSentence(QStringLiteral("short"), 500), QString());
    EXPECT_EQ(TopicTaggingService::surroundingSentence(QString(), 0), QString());
    // The same 120-character reach-back explains this case. The position is clamped to the text
    // end at 11, the window starts at index 5, and " world" trims to "world".
    EXPECT_EQ(TopicTaggingService::surroundingSentence(QStringLiteral("hello world"), 125), QStringLiteral("world"));
}

TEST(TopicTags, JsonHasExactlyTheThreeKeysAndNoWhitespace)
{
    // An empty tag list still yields "[]", not nullopt.
    EXPECT_EQ(TopicTaggingService::tagsToJSON({}), QStringLiteral("[]"));
    const auto json = TopicTaggingService::tagsToJSON(TopicTaggingService::shared().tag(QStringLiteral("We agreed.")));
    ASSERT_TRUE(json.has_value());
    const QJsonArray array = QJsonDocument::fromJson(json->toUtf8()).array();
    ASSERT_EQ(array.size(), 1);
    const QJsonObject object = array[0].toObject();
    // QJsonObject lists its keys sorted. The exact-string check below also fixes compact output in
    // that key order, with position 3 being where "agreed" starts.
    EXPECT_EQ(object.keys(), (QStringList{"context", "keyword", "position"}));
    EXPECT_EQ(object[QStringLiteral("keyword")].toString(), QStringLiteral("agreed"));
    EXPECT_EQ(object[QStringLiteral("context")].toString(), QStringLiteral("We agreed"));
    EXPECT_TRUE(object[QStringLiteral("position")].isDouble());
    EXPECT_EQ(object[QStringLiteral("position")].toInt(), 3);
    EXPECT_EQ(*json, QStringLiteral("[{\"context\":\"We agreed\",\"keyword\":\"agreed\",\"position\":3}]"));
}

TEST(ContextStrings, TitleThenCalendarThenVocabulary)
{
    const QStringList vocab = {QStringLiteral("Kubernetes"), QStringLiteral("OKR")};
    // The title comes first unless it is empty, missing or exactly "Untitled Meeting". The
    // lower-case "untitled meeting" is kept.
    EXPECT_EQ(transcriptionContextStrings(QStringLiteral("Budget review"), {}, vocab),
              (QStringList{"Budget review", "Kubernetes", "OKR"}));
    EXPECT_EQ(transcriptionContextStrings(QStringLiteral("Untitled Meeting"), {}, vocab), vocab);
    EXPECT_EQ(transcriptionContextStrings(QStringLiteral("untitled meeting"), {}, vocab),
              (QStringList{"untitled meeting", "Kubernetes", "OKR"}));
    EXPECT_EQ(transcriptionContextStrings(QString(), {}, vocab), vocab);
    EXPECT_EQ(transcriptionContextStrings(std::nullopt, {}, {}), QStringList());

    CalendarEvent event;
    event.title = QStringLiteral("Sync");
    // Calendar strings are the event title, then attendee names, skipping missing and empty names.
    event.attendees = std::vector<CalendarEvent::Attendee>{{QStringLiteral("Ada")}, {std::nullopt}, {QString()},
                                                           {QStringLiteral("Grace")}};
    EXPECT_EQ(transcriptionContextStrings(QStringLiteral("T"), calendarContextStrings(event), vocab),
              (QStringList{"T", "Sync", "Ada", "Grace", "Kubernetes", "OKR"}));
}

TEST(ContextStrings, CalendarNeverHasAccessNorAnEvent)
{
    // This CalendarService never gains access, even after requestAccess, and never returns an
    // event. Calendar context is therefore empty.
    CalendarService calendar;
    EXPECT_FALSE(calendar.hasAccess());
    EXPECT_FALSE(calendar.requestAccess());
    EXPECT_FALSE(calendar.hasAccess());
    EXPECT_FALSE(calendar.currentOrNextEvent().has_value());
    EXPECT_TRUE(calendarContextStrings(calendar.currentOrNextEvent()).isEmpty());
}

class ChunkAudioTest : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, so fixtures written by one test never affect
    // another.
    QString dir = test::makeTempDir(QStringLiteral("audio"));
    QString path(const char* name) const { return dir + QLatin1Char('/') + QString::fromUtf8(name); }
};

TEST_F(ChunkAudioTest, SignalThresholdsArePeakAndOneSecondLevel)
{
    struct Case {
        const char* name;
        std::vector<float> mono48k;
        bool signal;
    };
    auto withSpike = [](float value) {
        auto s = Wav::silence(2.0, 48000);
        s[1000] = value;
        return s;
    };
    std::vector<float> dc4(48000, 0.0004f);
    std::vector<float> dc2(48000 * 2, 0.0002f);
    // The peak must exceed 0.005 strictly, and negative values count by magnitude. A one-second
    // level of 0.0004 counts as signal, while 0.0002 does not. A file shorter than one second is
    // measured as one window of its whole length.
    const Case cases[] = {
        {"peak_exact.wav", withSpike(0.005f), false},
        {"peak_above.wav", withSpike(0.0051f), true},
        {"negative_peak.wav", withSpike(-0.0051f), true},
        {"level_0004.wav", Wav::concat(Wav::silence(1.0, 48000), dc4), true},
        {"level_0002.wav", dc2, false},
        {"short_quiet.wav", std::vector<float>(4800, 0.0004f), true}, // one window of its whole length
        {"silent.wav", Wav::silence(1.0, 48000), false},
    };
    for (const auto& c : cases) {
        Wav::writeSys(path(c.name), c.mono48k);
        EXPECT_EQ(ChunkAudio::audioHasSignal(path(c.name)), c.signal) << c.name;
    }
    // Missing, malformed and empty files all report no signal rather than throwing.
    EXPECT_FALSE(ChunkAudio::audioHasSignal(path("missing.wav")));
    QFile junk(path("junk.wav"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("RIFF not really");
    junk.close();
    EXPECT_FALSE(ChunkAudio::audioHasSignal(path("junk.wav")));
    Wav::writeSys(path("empty_sys.wav"), {});
    EXPECT_FALSE(ChunkAudio::audioHasSignal(path("empty_sys.wav")));
}

TEST_F(ChunkAudioTest, PlanFollowsWhichSideIsUsable)
{
    Wav::writeMic(path("mic.wav"), Wav::tone(1.0, 16000, 0.3f));
    Wav::writeMic(path("mic_empty.wav"), {});
    Wav::writeSys(path("sys.wav"), Wav::tone(1.0, 48000, 0.3f));
    Wav::writeSys(path("sys_silent.wav"), Wav::silence(1.0, 48000));
    const QString missing = path("none.wav");
    // The rows show the rules: the mic side is usable when it holds any samples, while the system
    // side needs actual signal. Both usable gives a mixed plan, one usable gives that side alone,
    // and neither gives a skip with the fixed reason.
    EXPECT_EQ(ChunkAudio::chunkPlan(path("mic.wav"), path("sys.wav")), ChunkPlan::mixed(path("mic.wav"), path("sys.wav")));
    EXPECT_EQ(ChunkAudio::chunkPlan(path("mic.wav"), missing), ChunkPlan::micOnly(path("mic.wav")));
    EXPECT_EQ(ChunkAudio::chunkPlan(path("mic.wav"), path("sys_silent.wav")), ChunkPlan::micOnly(path("mic.wav")));
    EXPECT_EQ(ChunkAudio::chunkPlan(path("mic_empty.wav"), path("sys.wav")), ChunkPlan::sysOnly(path("sys.wav")));
    EXPECT_EQ(ChunkAudio::chunkPlan(missing, path("sys.wav")), ChunkPlan::sysOnly(path("sys.wav")));
    EXPECT_EQ(ChunkAudio::chunkPlan(missing, path("sys_silent.wav")), ChunkPlan::skip(kSkipReasonNoAudio));
    EXPECT_EQ(ChunkAudio::chunkPlan(missing, missing), ChunkPlan::skip(kSkipReasonNoAudio));
    EXPECT_EQ(kSkipReasonNoAudio, QStringLiteral("mic chunk empty/missing and no system-audio signal"));
}

TEST_F(ChunkAudioTest, LoadingBringsAnyFileTo16kMono)
{
    // A 30-second 48 kHz stereo system chunk (1,440,000 frames) loads as 30 seconds at 16 kHz.
    Wav::writeSys(path("sys.wav"), Wav::tone(30.0, 48000, 0.5f, 300));
    const MonoBuffer sys = ChunkAudio::loadAsMono16k(path("sys.wav"));
    EXPECT_EQ(sys.sampleRate, 16000);
    // Resampling 48 kHz stereo may miss 480000 frames by a few, hence the tolerance and upper
    // bound. The level check measures the second second, where a 0.5 sine has RMS 0.5/√2, about
    // 0.354.
    EXPECT_NEAR(double(sys.frames()), 480000, 64);
    EXPECT_LE(sys.frames(), 480256);
    EXPECT_NEAR(ChunkAudio::rmsInRange(sys.samples.data(), sys.frames(), 16000, 32000), 0.5 / std::sqrt(2.0), 0.01);

    Wav::writeMic(path("mic.wav"), Wav::tone(2.0, 16000, 0.25f));
    const MonoBuffer mic = ChunkAudio::loadAsMono16k(path("mic.wav"));
    // A 16 kHz mono file loads with its exact frame count.
    EXPECT_EQ(mic.frames(), 32000);

    // A stereo file whose channels cancel out is silent after the channel mean.
    std::vector<float> opposite;
    for (float s : Wav::tone(1.0, 22050, 0.5f)) {
        opposite.push_back(s);
        opposite.push_back(-s);
    }
    Wav::writeFloat(path("opposite.wav"), opposite, 22050, 2);
    const MonoBuffer cancelled = ChunkAudio::loadAsMono16k(path("opposite.wav"));
    EXPECT_NEAR(double(cancelled.frames()), 16000, 64);
    // Averaging opposite channels gives zeros, and 22050 Hz resamples to about 16000 frames.
    EXPECT_LT(ChunkAudio::rmsInRange(cancelled.samples.data(), cancelled.frames(), 0, cancelled.frames()), 1e-4f);

    EXPECT_THROW(ChunkAudio::loadAsMono16k(path("missing.wav")), AudioPlatformError);
}

TEST_F(ChunkAudioTest, MixIsAsLongAsTheLongerSideAndReplacesAnOldFile)
{
    MonoBuffer mic{std::vector<float>(480000, 0.4f), 16000};
    MonoBuffer sys{std::vector<float>(472000, 0.2f), 16000}; // 29.5 s
    QFile old(path("mix.wav"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    // The existing three-byte file must be replaced by a full WAV.
    ChunkAudio::mixAndWrite(mic, sys, path("mix.wav"));
    int rate = 0;
    const auto mixed = Wav::readMono(path("mix.wav"), &rate);
    EXPECT_EQ(rate, 16000);
    ASSERT_EQ(mixed.size(), 480000u);
    // Where both sides have audio, each sample is the mean of the two: (0.4 + 0.2) / 2 = 0.3.
    EXPECT_FLOAT_EQ(mixed[0], 0.3f);
    EXPECT_FLOAT_EQ(mixed[471999], 0.3f);
    EXPECT_FLOAT_EQ(mixed[472000], 0.2f); // the last half second is the microphone halved
    EXPECT_EQ(AudioFileReader::readInfo(path("mix.wav")).format.channelCount, 1);
}

TEST_F(ChunkAudioTest, LouderSideNamesTheSpeaker)
{
    MonoBuffer mic{Wav::concat(std::vector<float>(16000, 0.5f), std::vector<float>(16000, 0.01f)), 16000};
    MonoBuffer sys{Wav::concat(std::vector<float>(16000, 0.01f), std::vector<float>(32000, 0.3f)), 16000};
    const std::vector<RecognizedSegment> segments = {
        {QStringLiteral("hello"), 0, 900},           // mic loud
        {QStringLiteral("  "), 100, 200},            // dropped
        {QStringLiteral("hi there"), 1200, 1900},    // sys loud
        {QStringLiteral("beyond mic"), 2100, 2800},  // mic buffer ended, sys not silent
        {QStringLiteral("nowhere"), 5000, 6000},     // beyond both: equal levels
        {QStringLiteral("instant"), 1500, 1500},     // measured over one sample
    };
    // Each segment compares mic and system RMS over its millisecond range at 16 kHz. Output keeps
    // input order with blank texts dropped. "beyond mic" reads a mic level of 0 against 0.3.
    // "nowhere" lies past both buffers, and the equal zeros go to Me. "instant" measures one
    // system sample of 0.3.
    const auto lines = ChunkAudio::attributeSpeakers(segments, mic, sys, 16000);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].speaker, kSpeakerMe);
    EXPECT_EQ(lines[1].speaker, kSpeakerThem);
    EXPECT_EQ(lines[1].text, QStringLiteral("hi there"));
    EXPECT_FLOAT_EQ(lines[1].start, 1.2f);
    EXPECT_EQ(lines[2].speaker, kSpeakerThem);
    EXPECT_EQ(lines[3].speaker, kSpeakerMe);
    EXPECT_EQ(lines[4].speaker, kSpeakerThem);

    const float ones[] = {1, 1, 1, 1};
    // The range is clamped to the buffer: 2 to 10 covers samples 2 and 3. A start at or past the
    // end, or after the stop, gives 0.
    EXPECT_FLOAT_EQ(ChunkAudio::rmsInRange(ones, 4, 2, 10), 1.0f);
    EXPECT_FLOAT_EQ(ChunkAudio::rmsInRange(ones, 4, 4, 10), 0.0f);
    EXPECT_FLOAT_EQ(ChunkAudio::rmsInRange(ones, 4, 3, 2), 0.0f);
}

// The whole-recording path reads its tracks a block at a time; what it mixes and how it labels
// must be exactly what the same tracks loaded whole give.
TEST_F(ChunkAudioTest, StreamedTracksMixAndLabelExactlyAsLoadedOnes)
{
    // Longer than one read block, with loudness that swings between the sides.
    auto swinging = [](qsizetype frames, double period, float phase) {
        // The signal is a 0.05-radian-per-sample sine under a slow envelope. Phase and period
        // differ per file so the louder side changes over time.
        std::vector<float> s(static_cast<size_t>(frames));
        for (qsizetype i = 0; i < frames; ++i)
            s[size_t(i)] = float(0.4 * std::sin(double(i) * 0.05) * (0.5 + 0.5 * std::sin(double(i) / period + phase)));
        return s;
    };
    // The odd frame counts leave partial final blocks. The 48 kHz file of 210,000 frames converts
    // to about 70,000 frames at 16 kHz.
    Wav::writeFloat(path("mic.wav"), swinging(200'123, 9000, 0.0f), 16000, 1);
    Wav::writeFloat(path("sys.wav"), swinging(150'007, 7000, 2.0f), 16000, 1);
    Wav::writeMic(path("mic16.wav"), swinging(70'000, 5000, 1.0f)); // a lone 16-bit microphone chunk
    Wav::writeSys(path("sys48.wav"), swinging(3 * 70'000, 15000, 0.5f)); // another format: converted whole

    const std::pair<const char*, const char*> pairs[] = {
        {"mic.wav", "sys.wav"}, {"sys.wav", "mic.wav"}, {"mic16.wav", "sys48.wav"}};
    for (const auto& [micName, sysName] : pairs) {
        SCOPED_TRACE(micName);
        const MonoBuffer mic = ChunkAudio::loadAsMono16k(path(micName));
        const MonoBuffer sys = ChunkAudio::loadAsMono16k(path(sysName));
        ChunkAudio::mixAndWrite(mic, sys, path("loaded_mix.wav"));
        ChunkAudio::mixFilesAndWrite(path(micName), path(sysName), path("streamed_mix.wav"));
        // The streamed mix must match the whole-buffer mix sample for sample.
        EXPECT_EQ(Wav::readMono(path("streamed_mix.wav")), Wav::readMono(path("loaded_mix.wav")));

        MonoTrackReader micTrack(path(micName));
        MonoTrackReader sysTrack(path(sysName));
        EXPECT_EQ(micTrack.frames(), mic.frames());
        EXPECT_EQ(sysTrack.frames(), sys.frames());
        int them = 0;
        // The 39 starts from -500 ms, times 4 lengths, give 156 checks. They include negative
        // starts, zero lengths and ranges past the 12.5-second mic track. The bounds on "them"
        // require both labels to occur.
        for (qint64 startMs = -500; startMs < 14'000; startMs += 377) {
            for (qint64 length : {0, 40, 900, 5200}) {
                const QString loaded = ChunkAudio::speakerByRMS(startMs, startMs + length, mic, sys, 16000);
                EXPECT_EQ(ChunkAudio::speakerByRMS(startMs, startMs + length, micTrack, sysTrack, 16000), loaded)
                    << startMs << "+" << length;
                them += loaded == kSpeakerThem ? 1 : 0;
            }
        }
        EXPECT_GT(them, 10); // both labels occur
        EXPECT_LT(them, 140);
    }
    std::vector<float> out;
    MonoTrackReader track(path("mic.wav"));
    // Only 123 frames remain after frame 200,000. A read past the end returns 0 and leaves out
    // empty, so out holds only the latest read.
    EXPECT_EQ(track.read(200'000, 500, out), 123);
    EXPECT_EQ(track.read(300'000, 10, out), 0);
    EXPECT_TRUE(out.empty());
    // Opening a missing file fails in the constructor with AudioPlatformError.
    EXPECT_THROW(MonoTrackReader(path("missing.wav")), AudioPlatformError);
}
