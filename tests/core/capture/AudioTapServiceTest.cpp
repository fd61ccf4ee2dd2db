#include "core/capture/AudioLevelStore.h"
#include "core/common/TaskPool.h"
#include "core/capture/AudioTapError.h"
#include "core/capture/AudioTapService.h"
#include "core/common/Clock.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/FakeSystemAudio.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;

class AudioTapServiceTest : public ::testing::Test {
protected:
    // Streams released in the background still talk to the fake source.
    void TearDown() override
    {
        source.releaseStarts();
        source.releaseStops();
        kelvara::taskPool().waitForDone();
    }
    QStringList files() const { return QDir(dir).entryList(QDir::Files, QDir::Name); }
    void play(double seconds)
    {
        source.playTone(660, 0.3, seconds);
        tap.drainFileQueue();
    }

    ManualClock clock;
    AudioLevelStore levels{clock};
    FakeSystemAudio source;
    AudioTapService tap{clock, [this] { return source.makeStream(); }, levels};
    QString dir = makeTempDir(QStringLiteral("meeting"));
};

TEST_F(AudioTapServiceTest, FilesFollowTheChunkIndexEagerlyOrLazily)
{
    tap.startCapture(dir, 0);
    EXPECT_TRUE(files().isEmpty()); // nothing before the first buffer
    play(1);
    EXPECT_EQ(files(), QStringList{"chunk_000_sys.wav"});
    EXPECT_GT(levels.lastSystemPowerLevel(), -20.0f);
    // With a file open, the next one is created at once, buffers or not.
    tap.rotateChunk(dir, 1);
    EXPECT_EQ(files(), (QStringList{"chunk_000_sys.wav", "chunk_001_sys.wav"}));
    tap.rotateChunk(dir, 2);
    EXPECT_EQ(AudioFileReader::readInfo(dir + "/chunk_001_sys.wav").frameCount, 0);
    tap.stopCapture();
    EXPECT_EQ(AudioFileReader::readInfo(dir + "/chunk_000_sys.wav").frameCount, 48000);
    EXPECT_EQ(AudioFileReader::readInfo(dir + "/chunk_002_sys.wav").format, (AudioFormat{48000, 2}));
}

TEST_F(AudioTapServiceTest, WithoutAFileARotationOnlyRecordsTheIndex)
{
    tap.startCapture(dir, 0);
    tap.rotateChunk(dir, 1);
    tap.rotateChunk(dir, 2);
    EXPECT_TRUE(files().isEmpty());
    play(0.5);
    EXPECT_EQ(files(), QStringList{"chunk_002_sys.wav"});
}

TEST_F(AudioTapServiceTest, ASecondStartChangesNothing)
{
    tap.startCapture(dir, 3);
    const QString other = makeTempDir(QStringLiteral("other"));
    tap.startCapture(other, 7);
    EXPECT_EQ(source.startCalls(), 1);
    play(0.5);
    EXPECT_EQ(files(), QStringList{"chunk_003_sys.wav"});
    EXPECT_TRUE(QDir(other).entryList(QDir::Files).isEmpty());
}

namespace {
// Seconds from the file's start to its first loud sample, or -1 when none is.
double loudFrom(const AudioFileContents& c)
{
    const int channels = std::max(1, c.format.channelCount);
    for (qint64 i = 0; i < qint64(c.samples.size()); ++i)
        if (std::abs(c.samples[size_t(i)]) > 0.05f)
            return double(i / channels) / c.format.sampleRate;
    return -1;
}
} // namespace

// A stream that ends while the capture runs is opened again every second until one delivers:
// the sound server went and came back, or the output it monitored was removed while the server
// kept answering. Meanwhile the files keep the time: a rotation fills the chunk it closes with
// silence, and the new stream's first samples begin where the capture says the chunk has got to.
TEST_F(AudioTapServiceTest, AStreamThatEndsIsOpenedAgainAndTheTimeWithoutItIsSilence)
{
    struct Row {
        const char* name;
        bool serverGone;  // starts fail until it is back
        bool acrossChunks; // a rotation falls in the time without a stream
    };
    for (const Row& row : {Row{"server gone and back within the chunk", true, false},
                           Row{"server gone across the chunk's end", true, true},
                           Row{"output removed, server answering", false, false}}) {
        SCOPED_TRACE(row.name);
        const QString folder = makeTempDir(QStringLiteral("meeting"));
        std::atomic<double> position{0.0};
        tap.startCapture(folder, 0, [&](qint64) {
            const auto micros = qint64(position.load() * 1e6);
            return AudioTapService::TrackSpot{micros, micros, false};
        });
        source.playTone(660, 0.3, 1);
        tap.drainFileQueue();
        const int starts = source.startCalls();

        source.setServerUnreachable(row.serverGone);
        source.endUnexpectedly(QStringLiteral("Connection terminated"));
        EXPECT_TRUE(tap.isRunning());
        EXPECT_FALSE(tap.isStreaming());
        EXPECT_EQ(levels.lastSystemPowerLevel(), -160.0f); // no level for a side that is not heard
        if (row.serverGone) {
            for (int i = 0; i < 3; ++i) {
                clock.advance(1000);
                kelvara::taskPool().waitForDone();
            }
            EXPECT_EQ(source.startCalls(), starts + 3); // one try a second
            EXPECT_FALSE(tap.isStreaming());
        }
        int chunk = 0;
        if (row.acrossChunks) {
            tap.rotateChunk(folder, 1, 30.0);
            chunk = 1;
        }
        source.setServerUnreachable(false);
        clock.advance(1000);
        kelvara::taskPool().waitForDone();
        ASSERT_TRUE(tap.isStreaming());
        position = 4.0;
        source.playTone(660, 0.3, 1);
        tap.drainFileQueue();
        tap.stopCapture();

        const auto files = QDir(folder).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(files, row.acrossChunks ? (QStringList{"chunk_000_sys.wav", "chunk_001_sys.wav"}) : QStringList{"chunk_000_sys.wav"});
        if (row.acrossChunks) {
            EXPECT_EQ(AudioFileReader::readInfo(folder + "/chunk_000_sys.wav").frameCount, 30 * 48000);
        }
        const auto last = AudioFileReader::readAll(folder + QStringLiteral("/chunk_%1_sys.wav").arg(chunk, 3, 10, QLatin1Char('0')));
        EXPECT_EQ(last.frameCount, 5 * 48000);
        // The tone after the return starts 4 s in, whatever the chunk held before the end.
        const auto after = AudioFileContents{last.format, 48000, std::vector<float>(last.samples.begin() + 2 * 4 * 48000, last.samples.end())};
        EXPECT_NEAR(loudFrom(last), row.acrossChunks ? 4.0 : 0.0, 0.01);
        EXPECT_NEAR(loudFrom(after), 0.0, 0.01);
    }
}

TEST_F(AudioTapServiceTest, AStopWhileTheStreamIsBeingReopenedEndsTheTries)
{
    tap.startCapture(dir, 0);
    play(0.5);
    source.setServerUnreachable(true);
    source.endUnexpectedly(QStringLiteral("Connection terminated"));
    clock.advance(1000);
    kelvara::taskPool().waitForDone();
    tap.stopCapture();
    EXPECT_FALSE(tap.isRunning());
    const int starts = source.startCalls();
    source.setServerUnreachable(false);
    clock.advance(5000);
    kelvara::taskPool().waitForDone();
    EXPECT_EQ(source.startCalls(), starts);
    EXPECT_FALSE(source.isStreaming());
    EXPECT_EQ(AudioFileReader::readInfo(dir + "/chunk_000_sys.wav").frameCount, 24000);
}

TEST_F(AudioTapServiceTest, APlatformFailurePassesThroughUnchanged)
{
    source.setStartFailure(QStringLiteral("Connection refused"));
    try {
        tap.startCapture(dir, 0);
        FAIL() << "no error";
    } catch (const AudioPlatformError& e) {
        EXPECT_EQ(e.description(), QStringLiteral("Connection refused"));
    }
    EXPECT_FALSE(tap.isRunning());
}

TEST_F(AudioTapServiceTest, ASoundServerThatDoesNotAnswerFailsWithItsOwnKind)
{
    source.setServerUnreachable(true);
    try {
        tap.startCapture(dir, 0);
        FAIL() << "no error";
    } catch (const AudioTapError& e) {
        EXPECT_EQ(e.kind(), AudioTapError::Kind::soundServerNotResponding);
        EXPECT_EQ(e.description(),
                  QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session."));
    }
    EXPECT_FALSE(tap.isRunning());
    source.setServerUnreachable(false);
    tap.startCapture(dir, 0);
    EXPECT_TRUE(tap.isRunning());
}

TEST_F(AudioTapServiceTest, ASetupSlowerThanTenSecondsFailsWithStartFailed)
{
    source.holdStarts(true);
    std::optional<AudioTapError> error;
    std::thread starter([&] {
        try {
            tap.startCapture(dir, 0);
        } catch (const AudioTapError& e) {
            error = e;
        }
    });
    while (source.startsWaiting() == 0 || clock.waiters() == 0)
        std::this_thread::yield();
    clock.advance(10000);
    starter.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, AudioTapError(AudioTapError::Kind::startFailed, -1));
    EXPECT_EQ(error->description(), QStringLiteral("System audio recording failed to start. Try restarting the app."));
    source.releaseStarts();
    while (source.stopCalls() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(source.isStreaming());
    play(0.5);
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(AudioTapServiceTest, BuffersOfAStreamThatWillNotStopWriteNothingAfterTheStop)
{
    tap.startCapture(dir, 0);
    play(0.5);
    source.holdStops(true);
    std::thread stopper([&] { tap.stopCapture(); });
    while (clock.waiters() == 0)
        std::this_thread::yield();
    clock.advance(3000);
    stopper.join();
    EXPECT_FALSE(tap.isRunning());
    // The stream has not confirmed its stop and still delivers.
    play(1);
    tap.rotateChunk(dir, 1);
    play(1);
    EXPECT_EQ(files(), QStringList{"chunk_000_sys.wav"});
    EXPECT_EQ(AudioFileReader::readInfo(dir + "/chunk_000_sys.wav").frameCount, 24000);
    source.releaseStops();
}

// The server moves the stream to another device (the output it monitored went away): the time the
// switch cost is silence, and it is judged by the stream's own rhythm. Here every delivery comes
// 35 ms after its end was heard, as a PulseAudio monitor's do; the first delivery after the move
// comes in that rhythm too, so only the sound the switch lost is missing before it. Taken as heard
// when it came, it would put in 35 ms more and leave the rest of the track that much late. A first
// delivery a busy machine held up is followed by one in time, which tells how much it lacked.
TEST_F(AudioTapServiceTest, AMoveToAnotherDeviceIsSilenceForTheTimeItLostOnly)
{
    struct Row {
        const char* name;
        qint64 lostMs;     // sound the switch lost: the new device's first delivery is that much shorter
        qint64 lateBlocks; // deliveries that did not come at all while it switched
        qint64 heldUpMs;   // the first delivery after the move comes that much after its time
        qint64 silenceMs;  // what the track must hold for it
    };
    constexpr qint64 blockMs = 85, lagMs = 35;
    const Row rows[] = {{"nothing lost", 0, 0, 0, 0},
                        {"part of a block lost", 40, 0, 0, 40},
                        {"a whole delivery lost", 0, 1, 0, blockMs},
                        {"part of a block lost, its delivery held up", 40, 0, 60, 40}};
    source.setPaced(true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = makeTempDir(QStringLiteral("meeting"));
        tap.startCapture(folder, 0);
        const auto block = [&](qint64 ms, bool loud) {
            const double seconds = double(ms) / 1000;
            return loud ? source.playTone(660, 0.3, seconds) : source.playSilence(seconds);
        };
        // The first delivery ends as it comes; the others come the rhythm's lag after their end.
        qint64 delivered = block(blockMs, false);
        clock.advance(lagMs);
        for (int k = 0; k < 10; ++k) {
            clock.advance(blockMs);
            delivered += block(blockMs, false);
        }
        source.moveToAnotherDevice();
        clock.advance(blockMs * (1 + row.lateBlocks) + row.heldUpMs);
        const qint64 before = delivered;
        // The sound after the move is heard from its fourth delivery on.
        delivered += block(blockMs - row.lostMs, false);
        clock.advance(blockMs - row.heldUpMs);
        delivered += block(blockMs, false);
        const qint64 quietAfter = delivered - before;
        for (int k = 0; k < 10; ++k) {
            clock.advance(blockMs);
            delivered += block(blockMs, true);
        }
        tap.drainFileQueue();
        tap.stopCapture();

        const AudioFileContents c = AudioFileReader::readAll(folder + QStringLiteral("/chunk_000_sys.wav"));
        EXPECT_NEAR(double(c.frameCount - delivered) / 48, double(row.silenceMs), 1.0) << "ms of silence put in, less any left out";
        EXPECT_NEAR(loudFrom(c), double(before + quietAfter) / 48000 + double(row.silenceMs) / 1000, 0.001)
            << "where the sound after the move lies";
    }
}

// The new device's first delivery hands over again 40 ms heard before the switch, as PulseAudio's
// may, which only the server's count tells, once its answers have agreed for 1.5 s. A sound that
// starts right after the switch lies where it was heard: the repeat is left out where the move
// was, not where the count settled. A rotation or a stop before the count has spoken writes what
// came since the move as it stands, in order: nothing is lost, and the closed chunk holds all that
// came before the cut.
TEST_F(AudioTapServiceTest, WhatComesWhileAMoveSettlesLiesWhereItWasHeard)
{
    enum class Then { settles, rotates, stops };
    constexpr qint64 blockMs = 85, repeatFrames = 40 * 48;
    source.setPaced(true);
    source.setCounted(true);
    for (const Then then : {Then::settles, Then::rotates, Then::stops}) {
        SCOPED_TRACE(then == Then::settles ? "the count settles" : then == Then::rotates ? "a rotation before it settles" : "a stop before it settles");
        const QString folder = makeTempDir(QStringLiteral("meeting"));
        tap.startCapture(folder, 0);
        qint64 delivered = source.playSilence(0.085);
        for (int k = 0; k < 10; ++k) {
            clock.advance(blockMs);
            delivered += source.playSilence(0.085);
        }
        source.moveToAnotherDevice();
        clock.advance(blockMs);
        delivered += source.playSilence(double(blockMs) / 1000 + double(repeatFrames) / 48000);
        const qint64 loudAt = delivered; // the sound after the switch starts here, as delivered
        qint64 cut = -1;
        for (int k = 0; k < 24 && tap.isRunning(); ++k) {
            clock.advance(blockMs);
            delivered += source.playTone(660, 0.3, 0.085);
            if (k == 1 && then == Then::rotates) {
                tap.rotateChunk(folder, 1, 0);
                cut = delivered;
            }
            if (k == 1 && then == Then::stops)
                tap.stopCapture();
        }
        tap.drainFileQueue();
        tap.stopCapture();

        const AudioFileContents c = AudioFileReader::readAll(folder + QStringLiteral("/chunk_000_sys.wav"));
        if (then == Then::settles) {
            EXPECT_EQ(c.frameCount, delivered - repeatFrames);
            EXPECT_NEAR(loudFrom(c), double(loudAt - repeatFrames) / 48000, 0.001) << "where the sound after the switch lies";
        } else if (then == Then::rotates) {
            EXPECT_EQ(c.frameCount, cut) << "the closed chunk holds all that came before the cut";
            EXPECT_NEAR(loudFrom(c), double(loudAt) / 48000, 0.001);
            const AudioFileContents next = AudioFileReader::readAll(folder + QStringLiteral("/chunk_001_sys.wav"));
            EXPECT_EQ(next.frameCount, delivered - cut - repeatFrames) << "the repeat is left out where the count settles";
        } else {
            EXPECT_EQ(c.frameCount, delivered) << "what came since the move is written at the stop";
            EXPECT_NEAR(loudFrom(c), double(loudAt) / 48000, 0.001);
        }
    }
}
