#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// The error of transcription. The speech back end raises the two speech-analyzer cases with reason
// texts of its own; the transcription service and the whole-recording path raise the others.
class TranscriptionError : public AppError {
public:
    enum class Kind { insufficientStorage, speechAnalyzerUnavailable, speechAnalyzerAssetsUnavailable, noAudioFound, noAudioChunks };

    static TranscriptionError insufficientStorage(qint64 freeMB);
    static TranscriptionError speechAnalyzerUnavailable(const QString& reason);
    static TranscriptionError speechAnalyzerAssetsUnavailable(const QString& reason);
    static TranscriptionError noAudioFound();
    static TranscriptionError noAudioChunks();

    Kind kind() const { return kind_; }
    // The payload of insufficientStorage; 0 otherwise.
    qint64 freeMB() const { return freeMB_; }
    // The payload of the two speech-analyzer cases; empty otherwise.
    const QString& reason() const { return reason_; }

    QString description() const override;
    bool operator==(const TranscriptionError& other) const;

private:
    TranscriptionError(Kind kind, qint64 freeMB, QString reason);

    Kind kind_;
    qint64 freeMB_ = 0;
    QString reason_;
};

const char* toString(TranscriptionError::Kind kind);

} // namespace kelvara
