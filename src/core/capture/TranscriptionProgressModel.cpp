/*
 * Turns per-phase progress into one overall bar value: the two fraction helpers derive a fraction
 * from audio time or chunk counts, overall() places it in its phase's band, and advance() keeps
 * the bar from moving back.
 */
#include "core/capture/TranscriptionProgressModel.h"

#include <algorithm>
#include <cmath>

namespace kelvara::TranscriptionProgressModel {

namespace {
constexpr double preparingEnd = 0.05;
constexpr double transcribingEnd = 0.95;
} // namespace

double overall(TranscriptionPhase phase, double fraction)
{
    // NaN compares false both ways and ends up as 0 like a negative value.
    const double f = fraction > 1 ? 1.0 : (fraction > 0 ? fraction : 0.0);
    switch (phase) {
    case TranscriptionPhase::preparing: return f * preparingEnd;
    // Halfway through transcribing: 0.05 + 0.5 × 0.90 = 0.50.
    case TranscriptionPhase::transcribing: return preparingEnd + f * (transcribingEnd - preparingEnd);
    case TranscriptionPhase::finalizing: return transcribingEnd;
    }
    return 0;
}

// advance(0.4, 0.3) stays 0.4 and advance(0.97, 1.0) gives 0.99, so completed never comes out of
// here.
double advance(double current, double proposed) { return std::min(std::max(current, proposed), cap); }

double audioTimeFraction(double processedSeconds, double totalSeconds)
{
    if (std::isnan(processedSeconds) || std::isnan(totalSeconds) || totalSeconds <= 0 || processedSeconds <= 0)
        return 0;
    return std::min(processedSeconds / totalSeconds, 1.0);
}

double chunkFraction(qint64 completedChunks, qint64 total)
{
    if (total < 1)
        return 0;
    // 3 of 4 chunks gives 0.75; more completed chunks than total clamp to 1.
    return std::clamp(double(completedChunks) / double(total), 0.0, 1.0);
}

} // namespace kelvara::TranscriptionProgressModel
