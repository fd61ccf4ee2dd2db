#pragma once

#include <QString>
#include <QStringList>

namespace kelvara {

// Turns one Speak recording into its recognised texts. Blocking: call from a worker thread, never
// the main thread. The only error is DictationServiceError::transcriptionFailed.
class DictationTranscribing {
public:
    virtual ~DictationTranscribing() = default;

    // The whole text (the segments joined by one space).
    virtual QString transcribeDictation(const QString& audioPath) = 0;
    // The segment texts in spoken order, as recognised (untrimmed); empty when nothing was said.
    virtual QStringList transcribeDictationSegments(const QString& audioPath) = 0;
};

} // namespace kelvara
