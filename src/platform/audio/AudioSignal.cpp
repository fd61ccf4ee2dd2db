/*
 * Builds interleaved float test signals: a sine copied into every channel, or zeros. Both size the
 * buffer by rounding seconds times the rate to whole frames, then multiplying by the channel
 * count.
 */
#include "platform/audio/AudioSignal.h"

#include <cmath>
#include <numbers>

namespace kelvara::AudioSignal {

std::vector<float> tone(AudioFormat format, double frequencyHz, double amplitude, double seconds)
{
    // For example, 0.5 s at 44100 Hz rounds to 22050 frames. A negative result is clamped to 0 by
    // the max below, giving an empty vector.
    const qint64 frames = qint64(std::llround(seconds * format.sampleRate));
    std::vector<float> samples(size_t(std::max<qint64>(0, frames)) * size_t(std::max(0, format.channelCount)));
    // Phase advance per frame in radians: 1000 Hz at 48000 Hz steps about 0.1309 each frame.
    const double step = 2 * std::numbers::pi * frequencyHz / format.sampleRate;
    for (qint64 i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(step * double(i)));
        for (int c = 0; c < format.channelCount; ++c)
            samples[size_t(i * format.channelCount + c)] = v;
    }
    return samples;
}

std::vector<float> silence(AudioFormat format, double seconds)
{
    const qint64 frames = qint64(std::llround(seconds * format.sampleRate));
    return std::vector<float>(size_t(std::max<qint64>(0, frames)) * size_t(std::max(0, format.channelCount)), 0.0f);
}

} // namespace kelvara::AudioSignal
