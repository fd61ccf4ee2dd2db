#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// The availability of the speech model for one locale.
enum class SpeechModelAvailability { installed, notInstalled, downloading, unsupported, unknown };

// "installed", "not installed", "downloading", "unsupported", "unknown": the words of the log lines.
QString rawValue(SpeechModelAvailability availability);
// Exactly the five raw values; nothing for any other text.
std::optional<SpeechModelAvailability> speechModelAvailabilityFromRawValue(const QString& raw);
const char* toString(SpeechModelAvailability availability);

} // namespace kelvara
