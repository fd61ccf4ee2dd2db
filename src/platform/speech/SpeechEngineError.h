#pragma once

#include "core/common/AppError.h"
#include "core/transcription/TranscriptionError.h"

namespace kelvara {

// A failure of the speech engine itself, in the speech domain (kSpeechErrorDomain), so failure
// texts tell it from an unreadable audio file (which is an AudioPlatformError).
class SpeechEngineError : public AppError, public DomainCodedError {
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
    QString errorDomain() const override { return kSpeechErrorDomain; }
    // Stable per kind.
    qint64 errorCode() const override { return qint64(kind_); }

private:
    Kind kind_;
    QString detail_;
};

const char* toString(SpeechEngineError::Kind kind);

} // namespace kelvara
