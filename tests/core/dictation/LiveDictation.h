#pragma once

#include "core/dictation/DictationServiceError.h"
#include "core/store/DictationSettings.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace kelvara {
class DictationAudioCaptureService;
class DictationService;
}

namespace kelvara::test {

// Festival's voice saying text (Spoken::say), as a 48 kHz WAV file in dir, followed by
// trailingSilence seconds. Throws std::runtime_error when festival fails.
QString speakToFile(const QString& text, const QString& dir, double trailingSilence = 0.4);
// Plays file into the sink with paplay, spinning the event loop until it ends; false when it fails.
bool playInto(const QString& file, const QString& sink);

// The production Speak path on the process's sound server and speech model: the real capture
// (recordings under the runtime folder), the real transcriber, and the clean-up model from a
// database of its own that names LM Studio at lmStudio (or no model when none).
class LiveDictation {
public:
    LiveDictation(DictationCleanupAggressiveness level, std::optional<QUrl> lmStudio, double chunkBudget = 0.8);
    ~LiveDictation();

    struct Outcome {
        std::optional<QString> text;
        std::optional<DictationServiceError> error;
        double releaseToTextSeconds = 0;
    };
    // Holds to talk while file plays into sink, then releases and waits for the final text.
    Outcome dictate(const QString& file, const QString& sink);

    DictationService& service();
    DictationAudioCaptureService& capture();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace kelvara::test
