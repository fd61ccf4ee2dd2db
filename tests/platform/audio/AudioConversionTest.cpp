/*
 * Checks that AudioConverter turns interleaved float audio of several rates and channel counts
 * into 16 kHz mono 16-bit samples of the right length and level. It also checks that the
 * converter's buffer-size helpers truncate the rate ratio and that it refuses unusable formats.
 * Separately it checks AudioLevel's decibel reading of silence and of full-scale signals.
 * convertAll feeds a signal through a converter in fixed-size pieces and then flushes it, and rms
 * measures a stretch of the result against full scale.
 */
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioLevel.h"
#include "platform/audio/AudioSignal.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kelvara;

namespace {
const AudioFormat micTarget{16000, 1};

// Steps by frames, not samples, in pieces of piece frames, so the last piece may be shorter: 48000
// frames in pieces of 4096 end with one of 2944. The flush afterwards passes on any frames the
// converter still holds.
std::vector<int16_t> convertAll(AudioConverter& converter, const std::vector<float>& input, int channels, qint64 piece)
{
    std::vector<int16_t> out;
    const qint64 frames = qint64(input.size()) / channels;
    for (qint64 at = 0; at < frames; at += piece)
        EXPECT_TRUE(converter.convert(input.data() + at * channels, std::min(piece, frames - at), out));
    converter.flush(out);
    return out;
}

double rms(const std::vector<int16_t>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    // Dividing by 32768 gives the RMS as a fraction of full scale, so it compares directly with
    // the float tone's amplitude.
    return std::sqrt(sum / double(to - from)) / 32768.0;
}
} // namespace

TEST(AudioConverter, StereoAt48kBecomesMonoAt16kOfTheRightLength)
{
    struct Case {
        AudioFormat input;
        double seconds;
        qint64 piece;
    };
    const Case cases[] = {
        {{48000, 2}, 1.0, 4096},
        {{48000, 2}, 30.0, 1024},
        {{44100, 1}, 2.5, 4096},
        {{16000, 2}, 1.0, 4096},
    };
    for (const auto& c : cases) {
        auto converter = AudioConverter::make(c.input, micTarget);
        ASSERT_TRUE(converter) << c.input.description().toStdString();
        const auto input = AudioSignal::tone(c.input, 440, 0.5, c.seconds);
        const auto out = convertAll(*converter, input, c.input.channelCount, c.piece);
        // The expected length is the duration at 16 kHz whatever the input rate: 2.5 s of 44.1 kHz
        // gives 40000 frames. The one-frame tolerance covers rounding at the ends.
        const qint64 expected = qint64(std::llround(c.seconds * 16000));
        EXPECT_NEAR(double(out.size()), double(expected), 1.0) << c.input.description().toStdString();
        // The tone survives at its level (0.5 peak → about 0.354 RMS) away from the edges.
        EXPECT_NEAR(rms(out, out.size() / 4, out.size() * 3 / 4), 0.5 / std::sqrt(2.0), 0.01);
    }
}

TEST(AudioConverter, DownmixIsTheMeanOfTheChannels)
{
    // Same rate, so the samples pass through the mix alone.
    auto converter = AudioConverter::make({16000, 2}, micTarget);
    ASSERT_TRUE(converter);
    const std::vector<float> input = {0.5f, -0.5f, 0.5f, 0.1f, 1.0f, 1.0f, -1.0f, -1.0f};
    std::vector<int16_t> out;
    ASSERT_TRUE(converter->convert(input.data(), 4, out));
    // Each frame is the mean of its two channels scaled by 32768. (0.5, -0.5) gives 0, and (0.5,
    // 0.1) gives 0.3, or 9830.4, kept as 9830. (1, 1) gives 1.0, held to 32767, while (-1, -1)
    // reaches -32768 exactly.
    EXPECT_EQ(out, (std::vector<int16_t>{0, 9830, 32767, -32768}));
}

TEST(AudioConverter, BufferSizesFollowTheTruncatedRatio)
{
    auto converter = AudioConverter::make({48000, 1}, micTarget);
    ASSERT_TRUE(converter);
    // 48 kHz to 16 kHz is a ratio of 1/3. 4096 frames give 1365.33, truncated to 1365, and the
    // capacity allows one frame more, 1366. 2 frames give 0 and 3 give 1.
    EXPECT_EQ(converter->expectedOutputFrames(4096), 1365);
    EXPECT_EQ(converter->outputCapacity(4096), 1366);
    EXPECT_EQ(converter->expectedOutputFrames(2), 0);
    EXPECT_EQ(converter->expectedOutputFrames(3), 1);
}

TEST(AudioConverter, RefusesFormatsItCannotConvert)
{
    // A zero rate or channel count on either side, or a three-channel target, yields no converter.
    EXPECT_FALSE(AudioConverter::make({0, 1}, micTarget));
    EXPECT_FALSE(AudioConverter::make({48000, 0}, micTarget));
    EXPECT_FALSE(AudioConverter::make({48000, 2}, {16000, 3}));
    EXPECT_FALSE(AudioConverter::make({48000, 2}, {0, 1}));
}

TEST(AudioLevel, DecibelsOfFullScale)
{
    const std::vector<float> zeros(4096, 0.0f);
    // Silence and an empty buffer both report the floor of -160 dB instead of the logarithm of
    // zero.
    EXPECT_EQ(AudioLevel::powerLevelDb(zeros.data(), qint64(zeros.size())), -160.0f);
    EXPECT_EQ(AudioLevel::powerLevelDb(nullptr, 0), -160.0f);
    std::vector<float> square(4097);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 1.0f : -1.0f;
    // A square wave of ±1 has a mean power of 1, which is 0 dB.
    EXPECT_NEAR(AudioLevel::powerLevelDb(square.data(), qint64(square.size())), 0.0, 1e-4);
    const auto sine = AudioSignal::tone({48000, 2}, 1000, 1.0, 1.0);
    // A full-scale sine has mean power 0.5, and 10·log10(0.5) is -3.0103 dB. Both stereo channels
    // are passed as samples in the count.
    EXPECT_NEAR(AudioLevel::powerLevelDb(sine.data(), qint64(sine.size())), -3.0103, 0.01);
    const auto quiet = AudioSignal::tone({48000, 1}, 1000, 0.001, 1.0);
    // An amplitude of 0.001 is 60 dB below full scale, hence -3.0103 - 60 = -63.0103.
    EXPECT_NEAR(AudioLevel::powerLevelDb(quiet.data(), qint64(quiet.size())), -63.0103, 0.01);
}
