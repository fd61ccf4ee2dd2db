// Both sides of a recording through the real capture service on PulseAudio into chunk files,
// checked with libsndfile: format, length, the sound played into each side; and the files a killed
// recording leaves.
#include "LiveAudio.h"
#include "LiveCapture.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>

using namespace kelvara;

namespace {

class ChunkLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_LIVE_SERVER(server);
        dir = test::makeTempDir(QStringLiteral("audio"));
        meetingDir = dir + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        micTone = test::makeTone(dir, 440, 15);
        systemTone = test::makeTone(dir, 1000, 15);
        ASSERT_FALSE(micTone.isEmpty());
        ASSERT_FALSE(systemTone.isEmpty());
    }

    test::LiveServer server = test::liveServer();
    QString dir, meetingDir, micTone, systemTone;
};

// Frames in a file's header; 0 while it cannot be read.
qint64 headerFrames(const QString& path)
{
    try {
        return AudioFileReader::readInfo(path).frameCount;
    } catch (const AudioPlatformError&) {
        return 0;
    }
}

// The file's libsndfile format word (container | encoding), 0 when it does not open.
int fileFormat(const QString& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
    if (!f)
        return 0;
    sf_close(f);
    return info.format;
}

// The first channel of the second half: the tone has surely started by then.
std::vector<float> secondHalf(const AudioFileContents& c)
{
    std::vector<float> mono;
    for (qint64 i = c.frameCount / 2; i < c.frameCount; ++i)
        mono.push_back(c.samples[size_t(i * c.format.channelCount)]);
    return mono;
}

void expectTone(const AudioFileContents& c, double wanted, double other, const char* side)
{
    const auto heard = secondHalf(c);
    const int rate = int(c.format.sampleRate);
    EXPECT_GT(test::rms(heard), 0.05) << side << " is silent";
    EXPECT_GT(test::toneShare(heard, rate, wanted), 0.8) << side << " lacks its " << wanted << " Hz tone";
    EXPECT_LT(test::toneShare(heard, rate, other), 0.05) << side << " holds the other side's " << other << " Hz tone";
}

// An idle null sink renders 2 s ahead, so a new stream on its monitor gets its first samples only
// at the sink's next render, up to 2 s later. Streams that end a second apart leave the two sinks'
// renders a second out of step, as earlier tests may leave them by chance.
void skewSinkRenders(const QString& earlierSink, const QString& laterSink, const QString& dir)
{
    const QString shortSound = test::makeTone(dir, 300, 0.5);
    const QString longSound = test::makeTone(dir, 301, 1.5);
    ASSERT_FALSE(shortSound.isEmpty());
    ASSERT_FALSE(longSound.isEmpty());
    QProcess earlier, later;
    const QString lowLatency = QStringLiteral("--latency-msec=20");
    earlier.start(QStringLiteral("paplay"), {lowLatency, QStringLiteral("--device=") + earlierSink, shortSound});
    later.start(QStringLiteral("paplay"), {lowLatency, QStringLiteral("--device=") + laterSink, longSound});
    ASSERT_TRUE(earlier.waitForFinished(10000));
    ASSERT_TRUE(later.waitForFinished(10000));
    ASSERT_EQ(earlier.exitCode(), 0);
    ASSERT_EQ(later.exitCode(), 0);
}

// Seconds into a chunk file where its first channel first reaches half its loudest sample.
double onsetSeconds(const AudioFileContents& c)
{
    float loudest = 0;
    for (qint64 i = 0; i < c.frameCount; ++i)
        loudest = std::max(loudest, std::abs(c.samples[size_t(i * c.format.channelCount)]));
    for (qint64 i = 0; loudest > 0.05f && i < c.frameCount; ++i) {
        if (std::abs(c.samples[size_t(i * c.format.channelCount)]) >= loudest / 2)
            return double(i) / c.format.sampleRate;
    }
    return -1;
}

} // namespace

// One click played into the microphone and the speakers at the same instant is at the same place
// in both chunk files, whether the sinks idled before Record (a monitor's first samples then come
// up to 2 s after its stream started), the speakers were already playing, or the microphone lost
// audio while the system audio's first samples were awaited (its track then holds less than the
// time that passed).
TEST_F(ChunkLive, AClickHeardOnBothSidesAtOnceIsAtTheSameTimeInBothChunks)
{
    // 20 ms of a 1 kHz tone, 300 ms into the file.
    std::vector<float> click(size_t(48000 * 0.6), 0.0f);
    for (int i = 0; i < 960; ++i)
        click[size_t(14400 + i)] = float(0.8 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    const QString clickFile = dir + QStringLiteral("/click.wav");
    const QString quietFile = dir + QStringLiteral("/quiet.wav");
    {
        AudioFileWriter writer(clickFile, AudioFormat{48000, 1}, SampleEncoding::pcm16);
        writer.write(click.data(), qint64(click.size()));
        AudioFileWriter quiet(quietFile, AudioFormat{48000, 1}, SampleEncoding::pcm16);
        const std::vector<float> silence(48000 * 30, 0.0f);
        quiet.write(silence.data(), qint64(silence.size()));
    }
    struct Case {
        const char* name;
        bool speakersPlaying; // a player of the default latency runs on the default sink before Record
        bool microphoneLoses = false;
    };
    const Case cases[] = {{"sinks idle", false},
                          {"speakers already playing", true},
                          {"microphone lost 1.5 s while the system audio's first samples were awaited", false, true}};
    const QString microphone = QStringLiteral("@DEFAULT_SOURCE@");
    struct Resume {
        QString sink, source;
        ~Resume()
        {
            test::suspend(QStringLiteral("source"), source, false);
            test::suspend(QStringLiteral("sink"), sink, false);
        }
    } resume{server.systemSink, microphone};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<test::Player> speakers;
        if (c.speakersPlaying) {
            speakers.emplace(quietFile, server.systemSink);
            test::runUntil([] { return false; }, std::chrono::milliseconds(500));
        }
        test::LiveCapture capture(meetingDir + QStringLiteral("-%1").arg(++run));
        // The speakers' monitor gives nothing until resumed: its first samples come after the loss.
        if (c.microphoneLoses) {
            ASSERT_TRUE(test::suspend(QStringLiteral("sink"), server.systemSink, true));
        }
        capture.start();
        ASSERT_TRUE(capture.service().isRecording());
        ASSERT_TRUE(capture.service().usingAudioTap());
        if (c.microphoneLoses) {
            ASSERT_TRUE(test::suspend(QStringLiteral("source"), microphone, true));
            test::runUntil([] { return false; }, std::chrono::milliseconds(1500));
            ASSERT_TRUE(test::suspend(QStringLiteral("source"), microphone, false));
            test::runUntil([] { return false; }, std::chrono::milliseconds(300));
            ASSERT_TRUE(test::suspend(QStringLiteral("sink"), server.systemSink, false));
        }
        // Past the first samples of both sides however late they come. A sink starts a new
        // player's sound at the edge of the block it renders ahead (85 ms for the capture's
        // streams): players of a short latency, already running, keep the two sinks' blocks short,
        // so that the click starts at the same instant on both.
        test::runUntil([] { return false; }, std::chrono::milliseconds(2000));
        test::Player micKeeper(quietFile, server.micSink, 10);
        test::Player systemKeeper(quietFile, server.systemSink, 10);
        test::runUntil([] { return false; }, std::chrono::milliseconds(500));
        {
            test::Player mic(clickFile, server.micSink, 10);
            test::Player system(clickFile, server.systemSink, 10);
            test::runUntil([] { return false; }, std::chrono::milliseconds(1500));
        }
        capture.stop();
        speakers.reset();
        EXPECT_TRUE(capture.failures().isEmpty()) << capture.failures().join(QStringLiteral("; ")).toStdString();

        const AudioFileContents micFile = AudioFileReader::readAll(capture.micChunk(0));
        const AudioFileContents systemFile = AudioFileReader::readAll(capture.systemChunk(0));
        const double mine = onsetSeconds(micFile);
        const double theirs = onsetSeconds(systemFile);
        ASSERT_GT(mine, 0) << "the microphone chunk holds no click";
        ASSERT_GT(theirs, 0) << "the system chunk holds no click";
        std::printf("%s: click at %.3f s in the microphone chunk, %.3f s in the system chunk (%+.0f ms)\n", c.name, mine,
                    theirs, (theirs - mine) * 1000);
        // A track placed by when its first buffer arrived is off by up to its sink's latency (2 s
        // when idle); one placed by the clock, by whatever the microphone lost meanwhile.
        EXPECT_NEAR(theirs, mine, 0.05);
    }
}

// Both first chunks cover the same stretch however far apart the two sides' first samples come.
TEST_F(ChunkLive, TenSecondsOfBothSidesLandInTheirOwnChunkFiles)
{
    for (const bool systemLater : {true, false}) {
        SCOPED_TRACE(systemLater ? "system audio starts late" : "microphone starts late");
        ASSERT_NO_FATAL_FAILURE(skewSinkRenders(systemLater ? server.micSink : server.systemSink,
                                                systemLater ? server.systemSink : server.micSink, dir));
        test::LiveCapture capture(meetingDir + (systemLater ? QStringLiteral("-a") : QStringLiteral("-b")));
        capture.start();
        ASSERT_TRUE(capture.service().isRecording());
        ASSERT_TRUE(capture.service().usingAudioTap());
        test::Player mic(micTone, server.micSink);
        test::Player system(systemTone, server.systemSink);
        ASSERT_TRUE(test::runUntil([&] { return headerFrames(capture.micChunk(0)) >= 10 * 16000; }, std::chrono::seconds(30)));
        capture.stop();
        EXPECT_EQ(capture.events(), (QStringList{QStringLiteral("start"), QStringLiteral("chunk 0"), QStringLiteral("stop")}));
        EXPECT_TRUE(capture.failures().isEmpty()) << capture.failures().join(QStringLiteral("; ")).toStdString();

        EXPECT_EQ(fileFormat(capture.micChunk(0)), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        EXPECT_EQ(fileFormat(capture.systemChunk(0)), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        const AudioFileContents micFile = AudioFileReader::readAll(capture.micChunk(0));
        const AudioFileContents systemFile = AudioFileReader::readAll(capture.systemChunk(0));
        EXPECT_EQ(micFile.format, (AudioFormat{16000, 1}));
        EXPECT_EQ(systemFile.format, (AudioFormat{48000, 2}));
        EXPECT_NEAR(micFile.durationSeconds(), 10.0, 0.5);
        EXPECT_NEAR(systemFile.durationSeconds(), micFile.durationSeconds(), 0.5);
        expectTone(micFile, 440, 1000, "microphone chunk");
        expectTone(systemFile, 1000, 440, "system chunk");
        std::printf("microphone chunk %.3f s, system chunk %.3f s\n", micFile.durationSeconds(), systemFile.durationSeconds());
    }
}

TEST_F(ChunkLive, KilledRecordingLeavesReadableChunks)
{
    QProcess helper;
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(KELVARA_RECORD_HELPER), {meetingDir});
    ASSERT_TRUE(helper.waitForReadyRead(20000)) << "the recorder did not start";
    ASSERT_EQ(helper.readLine().trimmed(), QByteArray("recording"));
    test::Player mic(micTone, server.micSink);
    test::Player system(systemTone, server.systemSink);

    const QString micPath = meetingDir + QStringLiteral("/chunk_000.wav");
    const QString systemPath = meetingDir + QStringLiteral("/chunk_000_sys.wav");
    const auto frames = headerFrames;
    ASSERT_TRUE(test::runUntil([&] { return frames(micPath) >= 4 * 16000 && frames(systemPath) >= 4 * 48000; },
                               std::chrono::seconds(30)));
    const qint64 micSeen = frames(micPath);
    const qint64 systemSeen = frames(systemPath);
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(10000));
    EXPECT_EQ(helper.exitStatus(), QProcess::CrashExit);

    struct Side {
        QString path;
        qint64 seen;
        int bytesPerFrame;
        double tone, other;
        const char* name;
    };
    for (const Side& side : {Side{micPath, micSeen, 2, 440, 1000, "microphone chunk"},
                             Side{systemPath, systemSeen, 8, 1000, 440, "system chunk"}}) {
        SCOPED_TRACE(side.name);
        const AudioFileContents c = AudioFileReader::readAll(side.path);
        EXPECT_GE(c.frameCount, side.seen);
        // The header counts every frame in the file but at most the one write the kill cut short.
        const qint64 dataBytes = QFileInfo(side.path).size() - c.frameCount * side.bytesPerFrame;
        EXPECT_GE(dataBytes, 44);
        EXPECT_LT(dataBytes, 100 + 8192 * side.bytesPerFrame);
        expectTone(c, side.tone, side.other, side.name);
    }
}

// A quit while paused (the capture reset at termination) leaves the microphone's chunk covering
// the paused time as silence, as long as the system audio's chunk, which went on recording.
TEST_F(ChunkLive, AQuitWhilePausedLeavesTheMicrophoneChunkAsLongAsTheSystemAudio)
{
    test::LiveCapture capture(meetingDir);
    capture.start();
    ASSERT_TRUE(capture.service().usingAudioTap());
    test::Player mic(micTone, server.micSink);
    test::Player system(systemTone, server.systemSink);
    ASSERT_TRUE(test::runUntil([&] { return headerFrames(capture.micChunk(0)) >= 6 * 16000; }, std::chrono::seconds(30)));
    capture.service().pauseCapture();
    capture.service().drainFileQueue();
    const double pausedAt = double(headerFrames(capture.micChunk(0))) / 16000;
    ASSERT_TRUE(test::runUntil([&] { return headerFrames(capture.systemChunk(0)) >= qint64(pausedAt + 4) * 48000; },
                               std::chrono::seconds(30)));
    capture.service().reset();
    // The system audio runs on until the process ends: its length at the quit is what counts.
    const double systemSeconds = double(headerFrames(capture.systemChunk(0))) / 48000;

    const AudioFileContents micFile = AudioFileReader::readAll(capture.micChunk(0));
    EXPECT_NEAR(micFile.durationSeconds(), systemSeconds, 0.5);
    const auto stretch = [&](double from, double to) {
        const auto at = [&](double seconds) { return std::clamp<qint64>(qint64(seconds * 16000), 0, micFile.frameCount); };
        return std::vector<float>(micFile.samples.begin() + at(from), micFile.samples.begin() + std::max(at(from), at(to)));
    };
    EXPECT_GT(test::rms(stretch(pausedAt - 1.5, pausedAt - 0.3)), 0.05) << "the tone before the pause";
    EXPECT_LT(test::rms(stretch(pausedAt + 0.3, micFile.durationSeconds() - 0.1)), 0.001) << "the paused time";
    std::printf("paused at %.3f s; at the quit: microphone chunk %.3f s, system chunk %.3f s\n", pausedAt,
                micFile.durationSeconds(), systemSeconds);
}
