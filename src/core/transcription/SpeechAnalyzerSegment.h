#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace kelvara {

// One recognised piece of an audio file: trimmed, never empty text, with its start and end in
// whole milliseconds within the file (0 ≤ startMs ≤ endMs). Carries no speaker.
struct SpeechAnalyzerSegment {
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;

    bool operator==(const SpeechAnalyzerSegment& other) const = default;
};

} // namespace kelvara
