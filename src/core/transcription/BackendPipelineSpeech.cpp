/*
 * Implements the pipeline's speech interface by forwarding model checks, asset preparation and
 * transcription to the speech back end, which it holds by reference, and converting the results to
 * RecognizedSegment vectors. Vocabulary terms and model requests go through the optional link
 * callbacks. The diagnostics summary comes from the diagnostics store's current snapshot. Both
 * referenced objects must outlive this object.
 */
#include "core/transcription/BackendPipelineSpeech.h"

#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"

namespace kelvara {

BackendPipelineSpeech::BackendPipelineSpeech(SpeechAnalyzerTranscriptionBackend& backend,
                                             SpeechModelDiagnosticsStore& diagnostics, Links links)
    : backend_(backend), diagnostics_(diagnostics), links_(std::move(links))
{
}

SpeechModelAvailability BackendPipelineSpeech::modelAvailability(const QString& locale)
{
    return backend_.modelAvailability(locale);
}

void BackendPipelineSpeech::prepareAssets(const QString& locale) { backend_.prepareAssets(locale); }

std::vector<RecognizedSegment> BackendPipelineSpeech::transcribe(const QString& audioPath, const QString& locale,
                                                                 const QStringList& contextStrings,
                                                                 const std::function<void(double)>& onAudioTimeProcessed)
{
    const auto segments = backend_.transcribe(audioPath, locale, contextStrings, onAudioTimeProcessed);
    // Builds a new vector of RecognizedSegment from the back end's segments, converting element by
    // element.
    return std::vector<RecognizedSegment>(segments.begin(), segments.end());
}

std::vector<RecognizedSegment> BackendPipelineSpeech::transcribeContinuing(const std::vector<float>& leadIn,
                                                                           const QString& audioPath, const QString& locale,
                                                                           const QStringList& contextStrings,
                                                                           double reportedLeadInSeconds)
{
    // Continues from the given lead-in samples. The fourth argument, which the plain call uses for
    // progress, is left empty here, and the reported lead-in seconds are passed on unchanged.
    const auto segments = backend_.transcribe(audioPath, locale, contextStrings, {}, nullptr, leadIn, reportedLeadInSeconds);
    return std::vector<RecognizedSegment>(segments.begin(), segments.end());
}

QStringList BackendPipelineSpeech::vocabularyTerms()
{
    // An unset link gives an empty list instead of calling an empty std::function, which would
    // throw.
    return links_.vocabularyTerms ? links_.vocabularyTerms() : QStringList();
}

void BackendPipelineSpeech::requestModel(const QString& trigger)
{
    // Without a requestModel link, the request is silently dropped.
    if (links_.requestModel)
        links_.requestModel(trigger);
}

QString BackendPipelineSpeech::diagnosticsSummary() { return diagnostics_.snapshot().summary(); }

} // namespace kelvara
