/*
 * Accumulates the recogniser's results for one file as millisecond segments and reports progress
 * as they arrive. add is called once per result, and finish afterwards gives the sorted list.
 */
#include "core/transcription/SpeechResultCollector.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

SpeechResultCollector::SpeechResultCollector(std::function<void(double)> onAudioTimeProcessed)
    : onAudioTimeProcessed_(std::move(onAudioTimeProcessed))
{
}

void SpeechResultCollector::add(const SpeechResult& result)
{
    // Interim results are ignored entirely, for progress as well as for segments.
    if (!result.isFinal)
        return;
    // A range that isn't a finite time can't be placed in the file: the result is dropped.
    if (!std::isfinite(result.startSeconds) || !std::isfinite(result.endSeconds))
        return;
    const double startScaled = std::trunc(result.startSeconds * 1000.0);
    const double endScaled = std::trunc(result.endSeconds * 1000.0);
    // The bound keeps the qint64 conversion within range. A result at 1e13 s scales to 1e16 ms and
    // is dropped.
    constexpr double kLimit = 9.0e15;
    if (std::abs(startScaled) > kLimit || std::abs(endScaled) > kLimit)
        return;
    qint64 start = qint64(startScaled);
    qint64 end = qint64(endScaled);
    // A negative start clamps to zero, and an end before the start is raised to it. For example,
    // (-0.5 s, -0.2 s) becomes (0, 0) ms.
    if (start < 0)
        start = 0;
    if (end < start)
        end = start;
    // Progress is reported before the blank-text check, so silent stretches still advance it.
    if (onAudioTimeProcessed_)
        onAudioTimeProcessed_(double(end) / 1000.0);
    const QString text = result.text.trimmed();
    if (text.isEmpty())
        return;
    segments_.append(SpeechAnalyzerSegment{text, start, end});
}

QList<SpeechAnalyzerSegment> SpeechResultCollector::finish() const
{
    QList<SpeechAnalyzerSegment> sorted = segments_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const SpeechAnalyzerSegment& a, const SpeechAnalyzerSegment& b) { return a.startMs < b.startMs; });
    return sorted;
}

} // namespace kelvara
