#pragma once

#include "core/dictation/DictationTranscribing.h"

namespace kelvara {

class SpeechAnalyzerTranscriptionBackend;
class VocabularyStore;

// The production transcriber: the on-device speech back end in US English over the whole file,
// biased by the user's custom vocabulary (read afresh at every call). Holds no state; any worker
// thread, several at once.
class DictationTranscriber : public DictationTranscribing {
public:
    // The shared back end and vocabulary.
    DictationTranscriber();
    DictationTranscriber(SpeechAnalyzerTranscriptionBackend& backend, VocabularyStore& vocabulary);

    QString transcribeDictation(const QString& audioPath) override;
    QStringList transcribeDictationSegments(const QString& audioPath) override;

private:
    SpeechAnalyzerTranscriptionBackend& backend_;
    VocabularyStore& vocabulary_;
};

} // namespace kelvara
