#pragma once

#include "core/transcription/PipelineSpeech.h"

#include <functional>

namespace kelvara {

class SpeechAnalyzerTranscriptionBackend;
class SpeechModelDiagnosticsStore;

// The pipeline's speech side over the device's speech back end and its diagnostics; the custom
// vocabulary and the model download are reached through links (the process wires the shared
// vocabulary store and download service; tests their own).
class BackendPipelineSpeech : public PipelineSpeech {
public:
    struct Links {
        std::function<QStringList()> vocabularyTerms;
        // Asks the download service to verify the model; called from any thread, returns at once.
        std::function<void(const QString& trigger)> requestModel;
    };

    BackendPipelineSpeech(SpeechAnalyzerTranscriptionBackend& backend, SpeechModelDiagnosticsStore& diagnostics,
                          Links links);

    SpeechModelAvailability modelAvailability(const QString& locale) override;
    void prepareAssets(const QString& locale) override;
    std::vector<RecognizedSegment> transcribe(const QString& audioPath, const QString& locale,
                                              const QStringList& contextStrings,
                                              const std::function<void(double)>& onAudioTimeProcessed) override;
    std::vector<RecognizedSegment> transcribeContinuing(const std::vector<float>& leadIn, const QString& audioPath,
                                                        const QString& locale, const QStringList& contextStrings,
                                                        double reportedLeadInSeconds = 0) override;
    QStringList vocabularyTerms() override;
    void requestModel(const QString& trigger) override;
    QString diagnosticsSummary() override;

private:
    SpeechAnalyzerTranscriptionBackend& backend_;
    SpeechModelDiagnosticsStore& diagnostics_;
    Links links_;
};

} // namespace kelvara
