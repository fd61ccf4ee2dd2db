#pragma once

#include "core/transcription/SpeechAnalyzerSegment.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kelvara {

// One recognised piece of an audio file with times in milliseconds within that file.
using RecognizedSegment = SpeechAnalyzerSegment;

// One labelled line of a chunk, times in seconds within the chunk as 32-bit floats.
struct SpeakerLine {
    QString speaker;
    float start = 0;
    float end = 0;
    QString text;
    bool operator==(const SpeakerLine&) const = default;
};

// A labelled segment in meeting time: milliseconds from the start of the meeting's audio.
struct DetailedSegment {
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString speaker; // "Me" or "Them"
    bool operator==(const DetailedSegment&) const = default;
};

// The result of one chunk.
struct ChunkSegments {
    int chunkIndex = 0;
    std::vector<DetailedSegment> detailedSegments;
};

inline const QString kSpeakerMe = QStringLiteral("Me");
inline const QString kSpeakerThem = QStringLiteral("Them");
// Length of one chunk; a chunk's offset in the meeting is its index times this.
constexpr double kChunkDurationSeconds = 30.0;

// Trims Unicode white space and line breaks at both ends.
QString trimWhitespaceAndNewlines(const QString& text);
// Trims spaces and tabs only.
QString trimSpacesAndTabs(const QString& text);

// The lines of a one-sided chunk: texts trimmed, empty ones dropped, back-end order kept.
std::vector<SpeakerLine> segmentsToLines(const std::vector<RecognizedSegment>& segments, const QString& speaker);

// Lines of chunk time to meeting time. The times pass through 32-bit float seconds, so a result
// can come out one millisecond below the exact sum.
std::vector<DetailedSegment> buildDetailedSegments(std::vector<SpeakerLine> lines, double chunkOffsetSeconds);

// Every chunk's segments in time order: chunks by index, then all segments by start (stable).
std::vector<DetailedSegment> mergeChunkSegments(std::vector<ChunkSegments> chunks);

// The transcript text: one line per segment in time order; a line carries "Speaker: " only when
// the speaker differs from the previous line's; joined by "\n" and trimmed.
QString formatSpeakerText(std::vector<DetailedSegment> segments);
// What was said in such a text: each line without the "Me: " / "Them: " label it may begin with.
// Only those two labels are removed, so "Note: …" spoken by someone stays whole.
QString spokenText(const QString& speakerText);

// How long collecting waits for outstanding chunks: 45 s per chunk pending or in work, at least 120 s.
qint64 collectTimeoutSeconds(qint64 remainingChunks);

} // namespace kelvara
