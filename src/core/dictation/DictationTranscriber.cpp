/*
 * Runs the on-device back end in US English on one recording. It biases recognition with the
 * vocabulary terms read at each call, then returns the segment texts in order of start time. The
 * whole-text variant joins those segments. Any std::exception from the back end becomes
 * transcriptionFailed, with only a fixed log line.
 */
#include "core/dictation/DictationTranscriber.h"

#include "core/dictation/DictationServiceError.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/VocabularyStore.h"

#include <QLoggingCategory>

#include <algorithm>

namespace kelvara {

Q_LOGGING_CATEGORY(lcDictationTranscriber, "com.kelvara.DictationTranscriber")

DictationTranscriber::DictationTranscriber()
    : DictationTranscriber(SpeechAnalyzerTranscriptionBackend::shared(), VocabularyStore::shared())
{
}

DictationTranscriber::DictationTranscriber(SpeechAnalyzerTranscriptionBackend& backend, VocabularyStore& vocabulary)
    : backend_(backend), vocabulary_(vocabulary)
{
}

QString DictationTranscriber::transcribeDictation(const QString& audioPath)
{
    // An empty segment list joins to an empty string. Segments are untrimmed, so a segment ending
    // in a space produces a double space.
    return transcribeDictationSegments(audioPath).join(QLatin1Char(' '));
}

QStringList DictationTranscriber::transcribeDictationSegments(const QString& audioPath)
{
    const QStringList terms = vocabulary_.terms();
    QList<SpeechAnalyzerSegment> segments;
    try {
        segments = backend_.transcribe(audioPath, QStringLiteral("en_US"), terms);
    } catch (const std::exception&) {
        // The back end's own message may quote what was said; it is not passed on.
        qCCritical(lcDictationTranscriber, "Dictation transcription failed");
        throw DictationServiceError::transcriptionFailed();
    }
    // The stable sort keeps the back end's order when start times tie. For example, starts of
    // 1200, 0, 1200 become 0 followed by the two 1200s in their original order.
    std::stable_sort(segments.begin(), segments.end(),
                     [](const SpeechAnalyzerSegment& a, const SpeechAnalyzerSegment& b) { return a.startMs < b.startMs; });
    QStringList texts;
    texts.reserve(segments.size());
    for (const auto& segment : segments)
        texts.append(segment.text);
    return texts;
}

} // namespace kelvara
