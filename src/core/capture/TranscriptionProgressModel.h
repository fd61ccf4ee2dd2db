#pragma once

#include "core/capture/TranscriptionPhase.h"

#include <QtGlobal>

namespace kelvara {

// The arithmetic of the one forward-only progress bar: preparing covers 0–0.05, transcribing
// 0.05–0.95, finalizing sits at 0.95; nothing reported while running goes above 0.99.
namespace TranscriptionProgressModel {
// The value of a transcription that ended with a stored result.
constexpr double completed = 1.0;
constexpr double cap = 0.99;

// The overall value of fraction (clamped to 0…1) within phase.
double overall(TranscriptionPhase phase, double fraction);
// The larger of the two, at most 0.99: the bar never moves back.
double advance(double current, double proposed);
// processed ÷ total, at most 1; 0 when either is 0 or less or not a number.
double audioTimeFraction(double processedSeconds, double totalSeconds);
// completed ÷ total within 0…1; 0 when total is below 1.
double chunkFraction(qint64 completedChunks, qint64 total);
} // namespace TranscriptionProgressModel

} // namespace kelvara
