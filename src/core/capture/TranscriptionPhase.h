#pragma once

#include <QString>

namespace kelvara {

// The three phases of a transcription, as the progress bar shows them.
enum class TranscriptionPhase {
    preparing,
    transcribing,
    finalizing,
};

// "Preparing audio…", "Transcribing audio…", "Finalizing…" (each ends in one U+2026).
QString label(TranscriptionPhase phase);
// Only the transcribing phase shows a percentage.
bool showsPercent(TranscriptionPhase phase);
QString toString(TranscriptionPhase phase);

} // namespace kelvara
