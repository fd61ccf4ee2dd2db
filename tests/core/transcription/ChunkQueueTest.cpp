#include "PipelineFakes.h"
#include "WavFixtures.h"

#include "core/common/Clock.h"
#include "core/common/CalendarService.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Collects on a worker thread, as the transcription service does.
std::future<std::optional<ChunkTranscriptionQueue::CollectedResult>> startCollecting(ChunkTranscriptionQueue& queue, const QUuid& id,
                                                                                     std::vector<double>* fractions)
{
    return std::async(std::launch::async, [&queue, id, fractions] {
        return queue.finishAndCollect(id, [fractions](double f) {
            if (fractions)
                fractions->push_back(f);
        });
    });
}

// Nothing these tests script waits on the clock, so it stays still while the work runs: the
// collection's limit on it cannot pass before the work ends, however slow the machine. Real time
// only keeps a broken queue from hanging the test.
std::optional<ChunkTranscriptionQueue::CollectedResult> collectFrom(ChunkTranscriptionQueue& queue, ManualClock& clock,
                                                                    const QUuid& id, std::vector<double>* fractions = nullptr)
{
    auto future = startCollecting(queue, id, fractions);
    if (future.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        ADD_FAILURE() << "the collection did not end with its work";
        clock.advance(24LL * 3600 * 1000); // past any limit: the collection gives up and the test ends
    }
    return future.get();
}

class ChunkQueueTest : public ::testing::Test {
protected:
    TestDatabase database;
    ScriptedSpeech speech;
    Gate gate; // outlives the queue, whose worker may still be leaving it
    CalendarService calendar;
    ManualClock clock;
    ChunkTranscriptionQueue queue{speech, database.manager(), calendar, clock};
    QString dir = makeTempDir(QStringLiteral("meeting"));

    QString mic(int i) const { return QDir(dir).filePath(QString::asprintf("chunk_%03d.wav", i)); }
    QString sys(int i) const { return QDir(dir).filePath(QString::asprintf("chunk_%03d_sys.wav", i)); }
    void speechChunk(int i) { Wav::writeMic(mic(i), Wav::tone(30.0, 16000, 0.3f)); }

    // While this thread drives the clock.
    std::future<std::optional<ChunkTranscriptionQueue::CollectedResult>> collectAsync(const QUuid& id,
                                                                                       std::vector<double>* fractions)
    {
        return startCollecting(queue, id, fractions);
    }
    std::optional<ChunkTranscriptionQueue::CollectedResult> collect(const QUuid& id, std::vector<double>* fractions = nullptr)
    {
        return collectFrom(queue, clock, id, fractions);
    }
};

} // namespace

TEST_F(ChunkQueueTest, EachChunkFollowsItsPlanAndLandsInMeetingTime)
{
    const QUuid id = database.insertMeeting(QStringLiteral("Design review"), dir, QStringLiteral("recording"));
    // 0: microphone only. 1: system audio only. 2: both (mic loud first, system loud after). 3: nothing.
    speechChunk(0);
    Wav::writeMic(mic(1), {});
    Wav::writeSys(sys(1), Wav::tone(30.0, 48000, 0.3f));
    Wav::writeMic(mic(2), Wav::concat(Wav::tone(10.0, 16000, 0.5f), Wav::silence(20.0, 16000)));
    Wav::writeSys(sys(2), Wav::concat(Wav::silence(10.0, 48000), Wav::tone(20.0, 48000, 0.5f)));
    Wav::writeSys(sys(3), Wav::silence(30.0, 48000));

    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("hello from me"), 1500, 2750}});
    speech.hear(QStringLiteral("chunk_001_sys.wav"), {{QStringLiteral("hello from them"), 500, 1500}});
    speech.hear(QStringLiteral("chunk_002_mixed.wav"),
                {{QStringLiteral("I speak first"), 1000, 4000}, {QStringLiteral(" they answer "), 12000, 15000},
                 {QStringLiteral("   "), 16000, 17000}});

    queue.startSession(id);
    for (int i = 0; i < 4; ++i)
        queue.enqueueChunk(id, i, mic(i));
    std::vector<double> fractions;
    const auto result = collect(id, &fractions);

    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->complete); // a chunk skipped for silence leaves no hole
    EXPECT_EQ(result->language, QStringLiteral("en"));
    const std::vector<DetailedSegment> expected = {
        {QStringLiteral("hello from me"), 1500, 2750, kSpeakerMe},
        {QStringLiteral("hello from them"), 30500, 31500, kSpeakerThem},
        {QStringLiteral("I speak first"), 61000, 64000, kSpeakerMe},
        {QStringLiteral("they answer"), 72000, 75000, kSpeakerThem},
    };
    EXPECT_EQ(result->segments, expected);
    EXPECT_EQ(result->text, QStringLiteral("Me: hello from me\nThem: hello from them\nMe: I speak first\nThem: they answer"));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 3.0 / 4.0); // the skipped chunk never counts

    // The mix was made for chunk 2 only and removed after its transcription.
    QStringList heard;
    for (const auto& call : speech.calls())
        heard << call.fileName;
    EXPECT_EQ(heard, (QStringList{"chunk_000.wav", "chunk_001_sys.wav", "chunk_002_mixed.wav"}));
    EXPECT_FALSE(QFileInfo::exists(QDir(dir).filePath(QStringLiteral("chunk_002_mixed.wav"))));
    // Contextual strings: the meeting's title, then the vocabulary.
    EXPECT_EQ(speech.calls()[0].context, (QStringList{"Design review", "Kelvara"}));
}

TEST_F(ChunkQueueTest, AMixedChunkIsHeardAfterTheEndOfTheWholeMixedChunkBeforeIt)
{
    const QUuid id = database.insertMeeting(QStringLiteral("Design review"), dir, QStringLiteral("recording"));
    // Mixed chunks whose last 3 seconds are the microphone alone at 0.4 (0.2 in the mix); chunk 2
    // has no system audio; chunk 4 is the short last one.
    auto mixedChunk = [this](int i, double seconds) {
        Wav::writeMic(mic(i), Wav::concat(Wav::silence(seconds - 3, 16000), Wav::tone(3, 16000, 0.4f)));
        Wav::writeSys(sys(i), Wav::concat(Wav::tone(seconds - 3, 48000, 0.2f), Wav::silence(3, 48000)));
    };
    mixedChunk(0, 30);
    mixedChunk(1, 30);
    speechChunk(2);
    mixedChunk(3, 30);
    mixedChunk(4, 10);

    queue.startSession(id);
    for (int i = 0; i < 5; ++i)
        queue.enqueueChunk(id, i, mic(i));
    ASSERT_TRUE(collect(id).has_value());

    const auto calls = speech.calls();
    ASSERT_EQ(calls.size(), 5u);
    auto peak = [](const std::vector<float>& samples) {
        float p = 0;
        for (float s : samples)
            p = std::max(p, std::fabs(s));
        return p;
    };
    for (const int i : {1, 4}) {
        SCOPED_TRACE(calls[size_t(i)].fileName.toStdString());
        ASSERT_EQ(calls[size_t(i)].leadIn.size(), 3u * 16000u);
        EXPECT_NEAR(peak(calls[size_t(i)].leadIn), 0.2f, 0.01f); // the end of the chunk before, not its start
    }
    // The first chunk, a microphone-only chunk and the mixed chunk after it start afresh.
    for (const int i : {0, 2, 3})
        EXPECT_TRUE(calls[size_t(i)].leadIn.empty()) << calls[size_t(i)].fileName.toStdString();
}

TEST_F(ChunkQueueTest, UntitledMeetingAndNoSessionGiveNoTitleInTheContext)
{
    const QUuid untitled = database.insertMeeting(QStringLiteral("Untitled Meeting"), dir, QStringLiteral("recording"));
    speechChunk(0);
    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("words"), 0, 500}});
    queue.startSession(untitled);
    queue.enqueueChunk(untitled, 0, mic(0));
    ASSERT_TRUE(collect(untitled).has_value());
    queue.reset(untitled);
    // A chunk enqueued with no session started is still transcribed.
    queue.enqueueChunk(0, mic(0));
    ASSERT_TRUE(collect(QUuid()).has_value());
    const auto calls = speech.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].context, QStringList{"Kelvara"});
    EXPECT_EQ(calls[1].context, QStringList{"Kelvara"});
}

TEST_F(ChunkQueueTest, AFailedChunkMarksTheResultIncomplete)
{
    const QUuid id = QUuid::createUuid();
    for (int i = 0; i < 3; ++i)
        speechChunk(i);
    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("zero"), 0, 500}});
    speech.fail(QStringLiteral("chunk_001.wav"), [] { throw std::runtime_error("recogniser crashed"); });
    speech.hear(QStringLiteral("chunk_002.wav"), {{QStringLiteral("two"), 0, 500}});
    queue.startSession(id);
    for (int i = 0; i < 3; ++i)
        queue.enqueueChunk(id, i, mic(i));
    std::vector<double> fractions;
    const auto result = collect(id, &fractions);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->complete);
    EXPECT_EQ(result->failedChunks, 1);
    EXPECT_EQ(result->text, QStringLiteral("Me: zero\ntwo"));
    EXPECT_DOUBLE_EQ(fractions.back(), 2.0 / 3.0);
}

TEST_F(ChunkQueueTest, NothingEnqueuedGivesNothingAtOnceWithOneCallback)
{
    const QUuid id = QUuid::createUuid();
    queue.startSession(id);
    std::vector<double> fractions;
    EXPECT_FALSE(queue.finishAndCollect(id, [&](double f) { fractions.push_back(f); }).has_value());
    EXPECT_EQ(fractions, std::vector<double>{0.0});
    // A chunk in which nothing was heard still counts as a result, with empty text.
    speechChunk(0);
    queue.enqueueChunk(id, 0, mic(0));
    const auto result = collect(id);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->segments.empty());
    EXPECT_EQ(result->text, QString());
}

TEST_F(ChunkQueueTest, TheWaitIs45SecondsPerOutstandingChunkThenReturnsWhatItHas)
{
    const QUuid id = QUuid::createUuid();
    for (int i = 0; i < 3; ++i)
        speechChunk(i);
    speech.holdAt(QStringLiteral("chunk_000.wav"), &gate);
    speech.hear(QStringLiteral("chunk_001.wav"), {{QStringLiteral("one"), 0, 500}});
    queue.startSession(id);
    for (int i = 0; i < 3; ++i)
        queue.enqueueChunk(id, i, mic(i));
    ASSERT_TRUE(runUntil([&] { return gate.waiting(); }));

    // Busy with one, two pending: 135 seconds.
    auto future = collectAsync(id, nullptr);
    ASSERT_TRUE(runUntil([&] { return clock.waiters() > 0; }));
    clock.advance(134'000);
    EXPECT_EQ(future.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    clock.advance(1000);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(future.get().has_value()); // nothing finished yet
    // The late chunk of a reset meeting is dropped.
    queue.reset(id);
    gate.open();
    ASSERT_TRUE(runUntil([&] { return speech.calls().size() >= 1; }));
    EXPECT_FALSE(queue.finishAndCollect(id).has_value());
}

TEST_F(ChunkQueueTest, TimedOutCollectionIsIncomplete)
{
    const QUuid id = QUuid::createUuid();
    speechChunk(0);
    speechChunk(1);
    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("zero"), 0, 500}});
    speech.holdAt(QStringLiteral("chunk_001.wav"), &gate);
    queue.startSession(id);
    queue.enqueueChunk(id, 0, mic(0));
    queue.enqueueChunk(id, 1, mic(1));
    ASSERT_TRUE(runUntil([&] { return gate.waiting(); }));
    auto future = collectAsync(id, nullptr);
    ASSERT_TRUE(runUntil([&] { return clock.waiters() > 0; }));
    clock.advance(120'000);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto result = future.get();
    gate.open();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->timedOut);
    EXPECT_FALSE(result->complete);
    EXPECT_EQ(result->text, QStringLiteral("Me: zero"));
}

// Mend: starting a new meeting used to discard the results of the one still being collected.
TEST_F(ChunkQueueTest, ANewMeetingNeitherDiscardsNorMixesTheResultsOfTheLastOne)
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QString otherDir = makeTempDir(QStringLiteral("other"));
    speechChunk(0);
    speechChunk(1);
    Wav::writeMic(QDir(otherDir).filePath(QStringLiteral("chunk_000.wav")), Wav::tone(30.0, 16000, 0.3f));
    speech.holdAt(QStringLiteral("chunk_001.wav"), &gate);
    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("said once"), 0, 500}});
    speech.hear(QStringLiteral("chunk_001.wav"), {{QStringLiteral("first meeting end"), 0, 500}});

    queue.startSession(first);
    queue.enqueueChunk(first, 0, mic(0));
    queue.enqueueChunk(first, 1, mic(1));
    ASSERT_TRUE(runUntil([&] { return gate.waiting(); }));
    // The next meeting starts while the first one's last chunk is still in work.
    queue.startSession(second);
    queue.enqueueChunk(0, QDir(otherDir).filePath(QStringLiteral("chunk_000.wav")));
    gate.open();

    const auto firstResult = collect(first);
    ASSERT_TRUE(firstResult.has_value());
    EXPECT_TRUE(firstResult->complete);
    EXPECT_EQ(firstResult->text, QStringLiteral("Me: said once\nfirst meeting end"));
    queue.reset(first);
    const auto secondResult = collect(second);
    ASSERT_TRUE(secondResult.has_value());
    EXPECT_EQ(secondResult->text, QStringLiteral("Me: said once"));
    EXPECT_EQ(secondResult->segments.size(), 1u);
}

// Mend: the last chunk used to reach the queue in a task of its own, racing the stop's collection.
TEST_F(ChunkQueueTest, TheLastChunkEnqueuedRightBeforeCollectionIsIncluded)
{
    const QUuid id = QUuid::createUuid();
    for (int i = 0; i < 3; ++i) {
        speechChunk(i);
        speech.hear(QFileInfo(mic(i)).fileName(), {{QStringLiteral("chunk %1").arg(i), 100, 900}});
    }
    queue.startSession(id);
    queue.enqueueChunk(id, 0, mic(0));
    queue.enqueueChunk(id, 1, mic(1));
    // The stop reports the last chunk and then collects on the same thread, with no hop between.
    queue.enqueueChunk(id, 2, mic(2));
    const auto result = collect(id);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->segments.size(), 3u);
    EXPECT_EQ(result->segments[2].startMs, 60100);
    EXPECT_TRUE(result->complete);
}

TEST_F(ChunkQueueTest, AChunkThatArrivesBeforeItsSessionIsKept)
{
    const QUuid id = QUuid::createUuid();
    speechChunk(0);
    speechChunk(1);
    speech.hear(QStringLiteral("chunk_000.wav"), {{QStringLiteral("early"), 0, 500}});
    speech.hear(QStringLiteral("chunk_001.wav"), {{QStringLiteral("late"), 0, 500}});
    queue.enqueueChunk(id, 0, mic(0));
    queue.startSession(id);
    queue.enqueueChunk(id, 1, mic(1));
    const auto result = collect(id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, QStringLiteral("Me: early\nlate"));
    queue.reset();
    EXPECT_EQ(queue.sessionCount(), 0);
    EXPECT_FALSE(queue.finishAndCollect(id).has_value());
}

// Words that run on into a whole chunk's end may be cut there: the chunk before the edge leaves
// them to the next chunk, which hears them whole in its lead-in. Each word is stored once, by the
// next chunk when it hears them, else as the chunk before heard them.
TEST_F(ChunkQueueTest, WordsRunningIntoAChunksEndAreStoredOnceByTheChunkThatHearsThemWhole)
{
    enum class Next { mixed, fails, micOnly, none };
    struct Case {
        const char* name;
        std::vector<RecognizedSegment> last; // chunk 0's last words
        Next next;
        double reported;   // seconds of chunk 0's end that chunk 1 reports
        double leadIn;     // seconds chunk 1 hears first (0: none)
        const char* text;  // as stored
    };
    const std::vector<RecognizedSegment> cut{{QStringLiteral("going on"), 28800, 30000}};
    const std::vector<Case> cases = {
        {"heard whole by the next chunk", cut, Next::mixed, 1.2, 3.0, "early words going on into the next"},
        {"a long stretch gets a longer lead-in", {{QStringLiteral("going on"), 25000, 29900}}, Next::mixed, 5.0, 6.0,
         "early words going on into the next"},
        {"the whole utterance up to the edge waits",
         {{QStringLiteral("just"), 27000, 27600}, {QStringLiteral("going on"), 27800, 30000}}, Next::mixed, 3.0, 4.0,
         "early words going on into the next"},
        {"ending before the edge stays", {{QStringLiteral("said before"), 28000, 29000}}, Next::mixed, 0.0, 3.0,
         "early words said before into the next"},
        {"the next chunk fails", cut, Next::fails, 1.2, 3.0, "early words going on"},
        {"the next chunk is the microphone alone", cut, Next::micOnly, 0.0, 0.0, "early words going on next alone"},
        {"the recording ends at the edge", cut, Next::none, 0.0, 0.0, "early words going on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSpeech speech;
        ChunkTranscriptionQueue queue{speech, database.manager(), calendar, clock};
        const QString dir = makeTempDir(QStringLiteral("edge"));
        auto path = [&dir](const char* pattern, int i) { return QDir(dir).filePath(QString::asprintf(pattern, i)); };
        Wav::writeMic(path("chunk_%03d.wav", 0), Wav::tone(30, 16000, 0.3f));
        Wav::writeSys(path("chunk_%03d_sys.wav", 0), Wav::tone(30, 48000, 0.1f));
        std::vector<RecognizedSegment> heard0{{QStringLiteral("early words"), 2000, 4000}};
        heard0.insert(heard0.end(), c.last.begin(), c.last.end());
        speech.hear(QStringLiteral("chunk_000_mixed.wav"), heard0);
        Wav::writeMic(path("chunk_%03d.wav", 1), Wav::tone(10, 16000, 0.3f));
        if (c.next == Next::micOnly) {
            speech.hear(QStringLiteral("chunk_001.wav"), {{QStringLiteral("next alone"), 3000, 4000}});
        } else {
            Wav::writeSys(path("chunk_%03d_sys.wav", 1), Wav::tone(10, 48000, 0.1f));
            // Heard with the words chunk 0 left, when it was told to report them.
            const QString first = c.reported > 0 ? QStringLiteral("going on into") : QStringLiteral("into");
            speech.hear(QStringLiteral("chunk_001_mixed.wav"), {{first, 0, 700}, {QStringLiteral("the next"), 2000, 3000}});
            if (c.next == Next::fails)
                speech.fail(QStringLiteral("chunk_001_mixed.wav"), [] { throw std::runtime_error("recogniser crashed"); });
        }

        const QUuid id = QUuid::createUuid();
        queue.startSession(id);
        queue.enqueueChunk(id, 0, path("chunk_%03d.wav", 0));
        if (c.next != Next::none)
            queue.enqueueChunk(id, 1, path("chunk_%03d.wav", 1));
        const auto result = collectFrom(queue, clock, id);
        ASSERT_TRUE(result.has_value());

        QStringList stored;
        for (const auto& s : result->segments)
            stored << s.text;
        EXPECT_EQ(stored.join(u' '), QString::fromLatin1(c.text));
        EXPECT_EQ(result->complete, c.next != Next::fails);
        const auto calls = speech.calls();
        ASSERT_EQ(calls.size(), c.next == Next::none ? 1u : 2u);
        if (c.next != Next::none) {
            EXPECT_NEAR(calls[1].reportedLeadInSeconds, c.reported, 1e-6);
            EXPECT_NEAR(double(calls[1].leadIn.size()) / 16000, c.leadIn, 1e-3);
        }
        // Chunk 0's words keep its times; chunk 1's count from where the words chunk 0 left begin.
        for (const auto& s : result->segments) {
            if (s.text == QStringLiteral("going on into")) {
                EXPECT_NEAR(double(s.startMs), 30000.0 - 1000 * c.reported, 1.0); // heard from where chunk 0 left it
            } else if (s.text == QStringLiteral("going on")) {
                EXPECT_NEAR(double(s.startMs), double(c.last.back().startMs), 1.0); // times pass through float seconds
            }
        }
        queue.reset(id);
    }
}
