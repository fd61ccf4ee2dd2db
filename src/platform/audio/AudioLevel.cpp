#include "platform/audio/AudioLevel.h"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace kelvara::AudioLevel {

namespace {
// Four-wide float vectors (plain SSE on any x86-64, NEON on ARM); the compiler does not reorder a
// scalar float sum on its own, and this runs over every sample of both sides.
typedef float Vec4 __attribute__((vector_size(16)));

Vec4 load(const float* p)
{
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
} // namespace

float powerLevelDb(const float* samples, qint64 sampleCount)
{
    if (!samples || sampleCount <= 0)
        return silenceDb;
    double total = 0;
    qint64 i = 0;
    // Partial sums in float over blocks of 4096 samples, collected in double.
    while (i < sampleCount) {
        const qint64 end = std::min<qint64>(sampleCount, i + 4096);
        Vec4 a = {0, 0, 0, 0}, b = a, c = a, d = a;
        for (; i + 16 <= end; i += 16) {
            const Vec4 x0 = load(samples + i), x1 = load(samples + i + 4), x2 = load(samples + i + 8),
                       x3 = load(samples + i + 12);
            a += x0 * x0;
            b += x1 * x1;
            c += x2 * x2;
            d += x3 * x3;
        }
        const Vec4 sum = (a + b) + (c + d);
        float block = sum[0] + sum[1] + sum[2] + sum[3];
        for (; i < end; ++i)
            block += samples[i] * samples[i];
        total += block;
    }
    const double mean = total / double(sampleCount);
    if (mean <= 0)
        return silenceDb;
    return float(10.0 * std::log10(mean));
}

} // namespace kelvara::AudioLevel
