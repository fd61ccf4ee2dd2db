#pragma once

#include "core/common/AppError.h"

#include <QString>

#include <exception>
#include <optional>

namespace kelvara {

// The error enumeration of transcription. The speech back end raises the two speech-analyzer cases,
// the transcription service and the whole-recording path the others.
class TranscriptionError : public AppError {
public:
    enum class Kind {
        insufficientStorage,
        speechAnalyzerUnavailable,
        speechAnalyzerAssetsUnavailable,
        noAudioFound,
        noAudioChunks,
    };

    static TranscriptionError insufficientStorage(qint64 freeMB);
    static TranscriptionError speechAnalyzerUnavailable(const QString& reason);
    static TranscriptionError speechAnalyzerAssetsUnavailable(const QString& reason);
    static TranscriptionError noAudioFound();
    static TranscriptionError noAudioChunks();

    Kind kind() const { return kind_; }
    qint64 freeMB() const { return freeMB_; }
    const QString& reason() const { return reason_; }
    QString description() const override;

    bool operator==(const TranscriptionError& other) const
    {
        return kind_ == other.kind_ && freeMB_ == other.freeMB_ && reason_ == other.reason_;
    }

private:
    TranscriptionError(Kind kind, qint64 freeMB, QString reason)
        : kind_(kind), freeMB_(freeMB), reason_(std::move(reason))
    {
    }

    Kind kind_;
    qint64 freeMB_ = 0;
    QString reason_;
};

QString toString(TranscriptionError::Kind kind);

// A failure that names the domain and code it came from, so the failure text can tell the speech
// layer's errors from an unreadable audio file.
class DomainCodedError {
public:
    virtual ~DomainCodedError() = default;
    virtual QString errorDomain() const = 0;
    virtual qint64 errorCode() const = 0;
};

// The domain of the speech layer's failures.
inline const QString kSpeechErrorDomain = QStringLiteral("com.kelvara.Speech");

// The domain and code an error reports: a DomainCodedError's own, or for the speech engine's
// errors kSpeechErrorDomain with a code stable per kind; nothing for other errors.
struct ErrorDomainCode {
    QString domain;
    qint64 code = 0;
};
std::optional<ErrorDomainCode> errorDomainCode(const std::exception& error);

// The short text a user reads for any transcription failure. speechModelSummary is the one-line
// summary of the speech back end's last asset checks. Audio-file failures (AudioPlatformError) read
// as a damaged recording.
QString friendlyTranscriptionError(const std::exception& error, const QString& speechModelSummary);

// Appended to every failure text that is shown and stored with a meeting.
inline const QString kAudioPreservedSuffix = QStringLiteral(" Audio preserved, you can retry.");

} // namespace kelvara
