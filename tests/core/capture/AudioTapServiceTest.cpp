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

TEST_F(AudioTapServiceTest, AfterAnUnexpectedEndNoMoreFilesAppear)
{
    tap.startCapture(dir, 0);
    play(0.5);
    source.endUnexpectedly(QStringLiteral("Connection terminated"));
    EXPECT_FALSE(tap.isRunning());
    tap.rotateChunk(dir, 1);
    play(0.5);
    tap.drainFileQueue();
    EXPECT_EQ(files(), QStringList{"chunk_000_sys.wav"});
    EXPECT_EQ(AudioFileReader::readInfo(dir + "/chunk_000_sys.wav").frameCount, 24000);
    kelvara::taskPool().waitForDone();
    const int stops = source.stopCalls();
    tap.stopCapture();
    EXPECT_EQ(source.stopCalls(), stops);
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
