#include "core/transcription/TranscriptionError.h"

namespace kelvara {

TranscriptionError::TranscriptionError(Kind kind, qint64 freeMB, QString reason)
    : kind_(kind), freeMB_(freeMB), reason_(std::move(reason))
{
}

TranscriptionError TranscriptionError::insufficientStorage(qint64 freeMB) { return {Kind::insufficientStorage, freeMB, {}}; }
TranscriptionError TranscriptionError::speechAnalyzerUnavailable(const QString& reason) { return {Kind::speechAnalyzerUnavailable, 0, reason}; }
TranscriptionError TranscriptionError::speechAnalyzerAssetsUnavailable(const QString& reason) { return {Kind::speechAnalyzerAssetsUnavailable, 0, reason}; }
TranscriptionError TranscriptionError::noAudioFound() { return {Kind::noAudioFound, 0, {}}; }
TranscriptionError TranscriptionError::noAudioChunks() { return {Kind::noAudioChunks, 0, {}}; }

QString TranscriptionError::description() const
{
    switch (kind_) {
    case Kind::insufficientStorage:
        return QStringLiteral("Not enough disk space to transcribe (%1 MB free). Free up space and retry.").arg(freeMB_);
    case Kind::speechAnalyzerUnavailable:
        return QStringLiteral("SKIP: SPEECH_ANALYZER_UNAVAILABLE - ") + reason_;
    case Kind::speechAnalyzerAssetsUnavailable:
        return QStringLiteral("SKIP: SPEECH_ANALYZER_ASSETS_UNAVAILABLE - ") + reason_;
    case Kind::noAudioFound:
        return QStringLiteral("No audio chunks found. Was the recording saved?");
    case Kind::noAudioChunks:
        return QStringLiteral("No audio chunks to concatenate.");
    }
    return {};
}

bool TranscriptionError::operator==(const TranscriptionError& other) const
{
    return kind_ == other.kind_ && freeMB_ == other.freeMB_ && reason_ == other.reason_;
}

const char* toString(TranscriptionError::Kind kind)
{
    switch (kind) {
    case TranscriptionError::Kind::insufficientStorage: return "insufficientStorage";
    case TranscriptionError::Kind::speechAnalyzerUnavailable: return "speechAnalyzerUnavailable";
    case TranscriptionError::Kind::speechAnalyzerAssetsUnavailable: return "speechAnalyzerAssetsUnavailable";
    case TranscriptionError::Kind::noAudioFound: return "noAudioFound";
    case TranscriptionError::Kind::noAudioChunks: return "noAudioChunks";
    }
    return "unknown";
}

} // namespace kelvara
