/*
 * Maps each transcription phase to its on-screen label, its stable lower-case name and whether a
 * percentage goes beside it; the three functions are separate lookups.
 */
#include "core/capture/TranscriptionPhase.h"

namespace kelvara {

QString label(TranscriptionPhase phase)
{
    switch (phase) {
    case TranscriptionPhase::preparing: return QStringLiteral("Preparing audio…");
    case TranscriptionPhase::transcribing: return QStringLiteral("Transcribing audio…");
    case TranscriptionPhase::finalizing: return QStringLiteral("Finalizing…");
    }
    // A value outside the three enumerators gets an empty label here, while toString() answers
    // "unknown" for it.
    return {};
}

bool showsPercent(TranscriptionPhase phase) { return phase == TranscriptionPhase::transcribing; }

QString toString(TranscriptionPhase phase)
{
    switch (phase) {
    case TranscriptionPhase::preparing: return QStringLiteral("preparing");
    case TranscriptionPhase::transcribing: return QStringLiteral("transcribing");
    case TranscriptionPhase::finalizing: return QStringLiteral("finalizing");
    }
    return QStringLiteral("unknown");
}

} // namespace kelvara
