/*
 * Converts the model-availability enum to and from its text form. Parsing renders each of the five
 * values through toString and compares, so toString is the single source of the words and both
 * directions stay in step.
 */
#include "core/transcription/SpeechModelAvailability.h"

namespace kelvara {

QString rawValue(SpeechModelAvailability availability) { return QString::fromLatin1(toString(availability)); }

std::optional<SpeechModelAvailability> speechModelAvailabilityFromRawValue(const QString& raw)
{
    // The comparison is exact and case-sensitive: "Installed" or " installed" yields nothing.
    for (SpeechModelAvailability a : {SpeechModelAvailability::installed, SpeechModelAvailability::notInstalled,
                                      SpeechModelAvailability::downloading, SpeechModelAvailability::unsupported,
                                      SpeechModelAvailability::unknown}) {
        if (rawValue(a) == raw)
            return a;
    }
    return std::nullopt;
}

const char* toString(SpeechModelAvailability availability)
{
    switch (availability) {
    case SpeechModelAvailability::installed: return "installed";
    case SpeechModelAvailability::notInstalled: return "not installed";
    case SpeechModelAvailability::downloading: return "downloading";
    case SpeechModelAvailability::unsupported: return "unsupported";
    case SpeechModelAvailability::unknown: return "unknown";
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer.
    return "unknown";
}

} // namespace kelvara
