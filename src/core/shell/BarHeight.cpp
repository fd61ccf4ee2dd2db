#include "core/shell/BarHeight.h"

#include <cmath>

namespace kelvara {

double barHeight(int index, double height, double phase, float levelDb)
{
    constexpr double pi = 3.141592653589793;
    // Normalised in single precision, so −57 dB lands on 0.05 exactly as the meter's threshold.
    const float normalised = (levelDb + 60.0f) / 60.0f;
    double value;
    if (normalised >= 1.0f) {
        value = 1.0;
    } else if (!(normalised >= 0.05f)) { // NaN takes the idle branch too
        return height * 0.15 + height * 0.06 * std::sin(0.8 * index + 2 * pi * phase);
    } else {
        value = normalised;
    }
    const double wave = value + 0.25 * std::sin(1.2 * index + pi * phase);
    if (wave > 1)
        return height;
    if (wave < 0.1)
        return height * 0.1;
    return height * wave;
}

} // namespace kelvara
