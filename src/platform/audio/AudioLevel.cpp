#include "platform/audio/AudioLevel.h"

#include <algorithm>
#include <cmath>

namespace kelvara::AudioLevel {

float powerLevelDb(const float* samples, qint64 sampleCount)
{
    if (!samples || sampleCount <= 0)
        return silenceDb;
    // Independent partial sums let the compiler keep several multiply-adds in flight.
    double total = 0;
    qint64 i = 0;
    while (i < sampleCount) {
        const qint64 end = std::min(sampleCount, i + 4096);
        float acc[8] = {};
        for (; i + 8 <= end; i += 8)
            for (int k = 0; k < 8; ++k)
                acc[k] += samples[i + k] * samples[i + k];
        for (; i < end; ++i)
            acc[0] += samples[i] * samples[i];
        for (float a : acc)
            total += a;
    }
    const double mean = total / double(sampleCount);
    if (mean <= 0)
        return silenceDb;
    return float(10.0 * std::log10(mean));
}

} // namespace kelvara::AudioLevel
