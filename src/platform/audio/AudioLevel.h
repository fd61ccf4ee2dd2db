#pragma once

#include <QtGlobal>

namespace kelvara {

namespace AudioLevel {
// Decibels of full scale meaning no sound (or no recent data).
constexpr float silenceDb = -160.0f;
// Loudness of sampleCount float samples: 20·log10(√(mean of squares)), or silenceDb when the mean
// is 0 or there are no samples.
float powerLevelDb(const float* samples, qint64 sampleCount);
} // namespace AudioLevel

} // namespace kelvara
