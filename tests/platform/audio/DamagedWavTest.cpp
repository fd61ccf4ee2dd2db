/*
 * Damages valid WAV files in place with DamagedWav and checks how every reader copes.
 * AudioFileReader's readInfo and readAll, AudioFileStream and SpeechAudioReader must all recover
 * each whole frame when the header's sizes are wrong, and must not read chunks after the samples
 * as audio. Rates and channel counts outside the limits must be refused with AudioPlatformError.
 * writeTone makes a fresh file for each case, streamedFrames and speechSamples count what the
 * streaming readers return, and AudioConverter::make's limits are checked alongside.
 */
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileStream.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioPlatformError.h"
#include "platform/audio/AudioSignal.h"
#include "platform/speech/SpeechAudioReader.h"
#include "support/DamagedWav.h"
#include "support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Every tone written here has 16000 frames, one second at 16 kHz.
constexpr qint64 kFrames = 16000;

QString writeTone(const QString& name, AudioFormat format = {16000, 1}, SampleEncoding encoding = SampleEncoding::float32)
{
    const QString path = makeTempDir() + u'/' + name;
    AudioFileWriter writer(path, format, encoding);
    // The duration is kFrames divided by the rate, so the frame count is kFrames at any rate: at
    // 48 kHz that is 1/3 s, still 16000 frames.
    const auto samples = AudioSignal::tone(format, 440, 0.5, double(kFrames) / format.sampleRate);
    writer.write(samples.data(), qint64(samples.size()) / format.channelCount);
    writer.close();
    return path;
}

qint64 streamedFrames(const QString& path)
{
    AudioFileStream stream(path);
    std::vector<float> block;
    qint64 total = 0;
    // Reads blocks of at most 4096 frames; a read of 0 frames ends the loop.
    while (const qint64 got = stream.read(block, 4096))
        total += got;
    return total;
}

qint64 speechSamples(const QString& path)
{
    SpeechAudioReader reader(path);
    std::vector<int16_t> out;
    // The same vector goes to every read, and its final size is returned as the total.
    while (reader.read(out, 4096) > 0) {
    }
    return qint64(out.size());
}

} // namespace

// A header left with wrong sizes (power loss mid-recording, a hostile file) still gives every whole
// frame after it, to every reader.
TEST(DamagedWav, EveryReaderTakesEveryWholeFrameAfterTheHeader)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
        qint64 frames;
    };
    const std::vector<Case> cases = {
        {"sizes zero", [](const QString& p) { DamagedWav::setRiffSize(p, 0); DamagedWav::setDataSize(p, 0); }, kFrames},
        {"data size zero", [](const QString& p) { DamagedWav::setDataSize(p, 0); }, kFrames},
        {"data size too small", [](const QString& p) { DamagedWav::setDataSize(p, 400); }, kFrames},
        {"claims 10^9 frames", [](const QString& p) { DamagedWav::setDataSize(p, 4000000000u); }, kFrames},
        {"cut mid-frame", [](const QString& p) {
             // A float mono frame is 4 bytes, so dropping 3 bytes leaves a partial last frame that
             // must not be returned, hence kFrames - 1.
             QFile f(p);
             f.resize(f.size() - 3);
             DamagedWav::setDataSize(p, 0);
         }, kFrames - 1},
    };
    for (const auto& c : cases) {
        const QString path = writeTone(QStringLiteral("damaged.wav"));
        c.damage(path);
        // All four readers run on the same damaged file. The speech reader is allowed a difference
        // of two samples.
        EXPECT_EQ(AudioFileReader::readInfo(path).frameCount, c.frames) << c.name;
        EXPECT_EQ(AudioFileReader::readAll(path).frameCount, c.frames) << c.name;
        EXPECT_EQ(streamedFrames(path), c.frames) << c.name;
        EXPECT_NEAR(double(speechSamples(path)), double(c.frames), 2.0) << c.name;
    }

    // 16-bit stereo at 48 kHz, as a system chunk might be.
    const QString stereo = writeTone(QStringLiteral("stereo.wav"), {48000, 2}, SampleEncoding::pcm16);
    // Even with both sizes zeroed, the stream must find all 16000 frames of 16-bit stereo at 48
    // kHz.
    DamagedWav::setRiffSize(stereo, 0);
    DamagedWav::setDataSize(stereo, 0);
    EXPECT_EQ(streamedFrames(stereo), kFrames);
}

TEST(DamagedWav, ChunksAfterTheSamplesAreNotReadAsAudio)
{
    const QString path = writeTone(QStringLiteral("list.wav"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    // Appends a 12-byte chunk after the samples.
    f.write(QByteArray("LIST\x04\x00\x00\x00INFO", 12));
    f.close();
    // The RIFF size counts everything after its own 8 bytes of tag and size, so it now covers the
    // extra chunk. Only the data chunk's size then bounds the audio.
    DamagedWav::setRiffSize(path, quint32(f.size() - 8));
    EXPECT_EQ(AudioFileReader::readInfo(path).frameCount, kFrames);
    EXPECT_EQ(streamedFrames(path), kFrames);
}

// A header whose rate, channel count or length is absurd is refused before anything is sized from it.
TEST(DamagedWav, FormatsOutsideTheLimitsAreClearReadErrors)
{
    struct Case {
        const char* name;
        std::function<void(const QString&)> damage;
    };
    const std::vector<Case> cases = {
        {"1 Hz", [](const QString& p) { DamagedWav::setSampleRate(p, 1); }},
        {"10 MHz", [](const QString& p) { DamagedWav::setSampleRate(p, 10000000); }},
        {"4 kHz", [](const QString& p) { DamagedWav::setSampleRate(p, 4000); }},
        {"12 channels", [](const QString& p) { DamagedWav::setChannels(p, 12); }},
    };
    for (const auto& c : cases) {
        const QString path = writeTone(QStringLiteral("bad.wav"));
        c.damage(path);
        // Each of the three readers must throw. AudioFileStream is built as a temporary only to
        // run its constructor's check.
        EXPECT_THROW(AudioFileReader::readInfo(path), AudioPlatformError) << c.name;
        EXPECT_THROW(AudioFileReader::readAll(path), AudioPlatformError) << c.name;
        EXPECT_THROW(AudioFileStream{path}, AudioPlatformError) << c.name;
    }

    // AudioConverter::make refuses a 1 Hz input or target, a 10 MHz input and 9 input channels,
    // yet accepts 8 kHz with 8 channels and 384 kHz.
    EXPECT_FALSE(AudioConverter::make({1, 1}, {16000, 1}));
    EXPECT_FALSE(AudioConverter::make({10000000, 1}, {16000, 1}));
    EXPECT_FALSE(AudioConverter::make({48000, 9}, {16000, 1}));
    EXPECT_FALSE(AudioConverter::make({48000, 1}, {1, 1}));
    EXPECT_TRUE(AudioConverter::make({8000, 8}, {16000, 1}));
    EXPECT_TRUE(AudioConverter::make({384000, 1}, {16000, 1}));
}
