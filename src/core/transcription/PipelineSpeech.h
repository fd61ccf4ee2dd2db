#pragma once

#include "core/transcription/SpeechModelAvailability.h"
#include "core/transcription/TranscriptFormat.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kelvara {

// What the transcription pipeline asks of the speech side: the on-device recogniser, its model,
// the custom vocabulary and the model download. Tests give the pipeline a scripted one.
class PipelineSpeech {
public:
    virtual ~PipelineSpeech() = default;

    // Whether the model for locale is there. Never fails; any thread.
    virtual SpeechModelAvailability modelAvailability(const QString& locale) = 0;
    // Makes sure the model is installed (bounded wait); throws the back end's error.
    virtual void prepareAssets(const QString& locale) = 0;
    // Segments of one audio file, sorted by start; onAudioTimeProcessed (may be empty) gets the
    // seconds of audio processed so far. Throws the back end's errors.
    virtual std::vector<RecognizedSegment> transcribe(const QString& audioPath, const QString& locale,
                                                      const QStringList& contextStrings,
                                                      const std::function<void(double)>& onAudioTimeProcessed) = 0;
    // The same for a file that continues leadIn (16 kHz mono samples just before it): the
    // recogniser may hear them first, so words going on into the file are heard whole, and reports
    // only words that lie mostly in the file, or in its last reportedLeadInSeconds (times then
    // count from there). Without that ability, the file alone.
    virtual std::vector<RecognizedSegment> transcribeContinuing(const std::vector<float>& leadIn, const QString& audioPath,
                                                                const QString& locale, const QStringList& contextStrings,
                                                                double reportedLeadInSeconds = 0)
    {
        Q_UNUSED(leadIn);
        Q_UNUSED(reportedLeadInSeconds);
        return transcribe(audioPath, locale, contextStrings, {});
    }
    // The custom vocabulary, in its stored order.
    virtual QStringList vocabularyTerms() = 0;
    // Asks the model download service to check the model and fetch it when missing. Returns at once.
    virtual void requestModel(const QString& trigger) = 0;
    // One-line summary of the back end's last asset checks, for failure texts.
    virtual QString diagnosticsSummary() = 0;
};

} // namespace kelvara
