#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// A failure of the speech engine. audioFileUnreadable is the file-reading failure (a missing,
// empty, truncated or non-audio file); the others belong to the recogniser ("Speech" domain).
class SpeechEngineError : public AppError {
public:
    enum class Kind {
        audioFileUnreadable,
        audioFormatUnsupported,
        modelUnavailable,
        recognitionFailed,
        assetInstallationUnavailable,
        reservationFailed,
        cancelled,
    };

    SpeechEngineError(Kind kind, QString detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind() const { return kind_; }
    // "KelvaraAudioFile" for audioFileUnreadable, "KelvaraSpeech" for the others.
    QString domain() const;
    // Stable per kind.
    int code() const { return int(kind_) + 1; }
    QString description() const override { return detail_; }

private:
    Kind kind_;
    QString detail_;
};

const char* toString(SpeechEngineError::Kind kind);

} // namespace kelvara
