/*
 * Builds the transcription error values, turns them into log text and enum names, and maps any
 * exception to the one line of text a user sees. The factory functions fill only the payload their
 * kind uses: free megabytes for the storage case, a reason for the two speech-analyzer cases.
 * friendlyTranscriptionError tests the error in a fixed order: this type's own kinds first, then
 * speech-domain coded errors, then audio-platform errors, then a generic message.
 */
#include "core/transcription/TranscriptionError.h"

#include "platform/audio/AudioPlatformError.h"
#include "platform/speech/SpeechEngineError.h"

namespace kelvara {

// Only this kind carries freeMB; the reason stays empty.
TranscriptionError TranscriptionError::insufficientStorage(qint64 freeMB)
{
    return TranscriptionError(Kind::insufficientStorage, freeMB, {});
}

// The reason is kept verbatim; description and the user text both append it.
TranscriptionError TranscriptionError::speechAnalyzerUnavailable(const QString& reason)
{
    return TranscriptionError(Kind::speechAnalyzerUnavailable, 0, reason);
}

TranscriptionError TranscriptionError::speechAnalyzerAssetsUnavailable(const QString& reason)
{
    return TranscriptionError(Kind::speechAnalyzerAssetsUnavailable, 0, reason);
}

// Neither of these last two kinds carries a payload, so equality compares only the kind.
TranscriptionError TranscriptionError::noAudioFound() { return TranscriptionError(Kind::noAudioFound, 0, {}); }

TranscriptionError TranscriptionError::noAudioChunks() { return TranscriptionError(Kind::noAudioChunks, 0, {}); }

QString TranscriptionError::description() const
{
    // Each enum value returns from its case; the trailing return only serves a value cast outside
    // the enumeration.
    switch (kind_) {
    case Kind::insufficientStorage:
        return QStringLiteral("Not enough disk space to transcribe (%1 MB free). Free up space and retry.").arg(freeMB_);
    case Kind::speechAnalyzerUnavailable:
        // These two texts begin with a SKIP marker followed by the kind name, unlike the
        // user-facing wording in friendlyTranscriptionError.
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

QString toString(TranscriptionError::Kind kind)
{
    switch (kind) {
    case TranscriptionError::Kind::insufficientStorage: return QStringLiteral("insufficientStorage");
    case TranscriptionError::Kind::speechAnalyzerUnavailable: return QStringLiteral("speechAnalyzerUnavailable");
    case TranscriptionError::Kind::speechAnalyzerAssetsUnavailable:
        return QStringLiteral("speechAnalyzerAssetsUnavailable");
    case TranscriptionError::Kind::noAudioFound: return QStringLiteral("noAudioFound");
    case TranscriptionError::Kind::noAudioChunks: return QStringLiteral("noAudioChunks");
    }
    return {};
}

std::optional<ErrorDomainCode> errorDomainCode(const std::exception& error)
{
    // The speech engine's errors are tried first, so one that is also a DomainCodedError reports
    // kSpeechErrorDomain and its kind as the code.
    if (const auto* speech = dynamic_cast<const SpeechEngineError*>(&error))
        return ErrorDomainCode{kSpeechErrorDomain, qint64(speech->kind())};
    // A cross-cast: it succeeds only when the exception object also derives from DomainCodedError.
    if (const auto* coded = dynamic_cast<const DomainCodedError*>(&error))
        return ErrorDomainCode{coded->errorDomain(), coded->errorCode()};
    return std::nullopt;
}

QString friendlyTranscriptionError(const std::exception& error, const QString& speechModelSummary)
{
    if (const auto* own = dynamic_cast<const TranscriptionError*>(&error)) {
        switch (own->kind()) {
        case TranscriptionError::Kind::speechAnalyzerUnavailable:
            return QStringLiteral("On-device speech recognition isn't available on this computer (it needs "
                                  "PocketSphinx and its US English model).");
        case TranscriptionError::Kind::speechAnalyzerAssetsUnavailable:
            return QStringLiteral("The speech model (PocketSphinx, US English) isn't installed yet. Install the "
                                  "pocketsphinx-en-us package, then retry transcription. Details: ")
                + own->reason();
        // insufficientStorage, noAudioFound and noAudioChunks reuse their description text
        // unchanged.
        default:
            return own->description();
        }
    }
    if (const auto coded = errorDomainCode(error)) {
        // kSpeechErrorDomain contains "Speech", so every speech-engine error lands here; coded
        // errors from other domains fall through to the audio check.
        if (coded->domain.contains(QStringLiteral("Speech")))
            return QStringLiteral("On-device transcription error (%1 %2). Speech model state — %3.")
                .arg(coded->domain)
                .arg(coded->code)
                .arg(speechModelSummary);
    }
    if (dynamic_cast<const AudioPlatformError*>(&error))
        return QStringLiteral("Could not read audio file. The recording may be corrupted.");
    // The fallback for any exception matched by none of the tests above.
    return QStringLiteral("Transcription failed. Please try again.");
}

} // namespace kelvara
