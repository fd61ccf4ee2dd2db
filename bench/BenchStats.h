#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace kelvara::bench {

using Steady = std::chrono::steady_clock;

inline double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The nearest-rank percentile (p from 0 to 1) of a non-empty list.
inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
    return values[index];
}

} // namespace kelvara::bench
