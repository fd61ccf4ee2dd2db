#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// A failure of the speech engine itself, told apart from an unreadable audio file (which is an
// AudioPlatformError). Transcription maps it into its own error domain.
class SpeechEngineError : public AppError {
public:
    enum class Kind {
        audioFormatUnsupported = 1,
        modelUnavailable,
        recognitionFailed,
        assetInstallationUnavailable,
        reservationFailed,
        cancelled,
    };

    SpeechEngineError(Kind kind, QString detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind() const { return kind_; }
    QString description() const override { return detail_; }

private:
    Kind kind_;
    QString detail_;
};

const char* toString(SpeechEngineError::Kind kind);

} // namespace kelvara
