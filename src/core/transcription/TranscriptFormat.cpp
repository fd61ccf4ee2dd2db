/*
 * Turns recognised segments into the transcript. segmentsToLines labels one side's segments,
 * buildDetailedSegments moves them from chunk time to meeting time, and mergeChunkSegments
 * combines chunks. formatSpeakerText renders the speaker-labelled text, and spokenText strips the
 * two labels again. Every sort is stable, so equal start times keep their input order.
 */
#include "core/transcription/TranscriptFormat.h"

#include <algorithm>

namespace kelvara {

QString trimWhitespaceAndNewlines(const QString& text) { return text.trimmed(); }

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::vector<SpeakerLine> segmentsToLines(const std::vector<RecognizedSegment>& segments, const QString& speaker)
{
    std::vector<SpeakerLine> lines;
    for (const auto& segment : segments) {
        const QString text = trimWhitespaceAndNewlines(segment.text);
        if (text.isEmpty())
            continue;
        // The float conversion loses precision on long chunk times, which is the source of the
        // one-millisecond shortfall noted for buildDetailedSegments.
        lines.push_back(SpeakerLine{speaker, float(segment.startMs) / 1000.0f, float(segment.endMs) / 1000.0f, text});
    }
    return lines;
}

std::vector<DetailedSegment> buildDetailedSegments(std::vector<SpeakerLine> lines, double chunkOffsetSeconds)
{
    std::stable_sort(lines.begin(), lines.end(), [](const SpeakerLine& a, const SpeakerLine& b) { return a.start < b.start; });
    std::vector<DetailedSegment> result;
    result.reserve(lines.size());
    for (const auto& line : lines) {
        // Truncates toward zero, then clamps at 0; the end is raised to the start if lower. For
        // example, offset 60 s with a line of 1.25–2.5 s gives 61250–62500 ms.
        const qint64 startMs = std::max<qint64>(qint64((chunkOffsetSeconds + double(line.start)) * 1000.0), 0);
        const qint64 endMs = std::max<qint64>(qint64((chunkOffsetSeconds + double(line.end)) * 1000.0), startMs);
        result.push_back(DetailedSegment{line.text, startMs, endMs, line.speaker});
    }
    return result;
}

std::vector<DetailedSegment> mergeChunkSegments(std::vector<ChunkSegments> chunks)
{
    std::stable_sort(chunks.begin(), chunks.end(),
                     [](const ChunkSegments& a, const ChunkSegments& b) { return a.chunkIndex < b.chunkIndex; });
    std::vector<DetailedSegment> all;
    for (const auto& chunk : chunks)
        all.insert(all.end(), chunk.detailedSegments.begin(), chunk.detailedSegments.end());
    // Because chunks were first ordered by index, equal starts from different chunks keep the
    // lower chunk first.
    std::stable_sort(all.begin(), all.end(),
                     [](const DetailedSegment& a, const DetailedSegment& b) { return a.startMs < b.startMs; });
    return all;
}

QString formatSpeakerText(std::vector<DetailedSegment> segments)
{
    std::stable_sort(segments.begin(), segments.end(),
                     [](const DetailedSegment& a, const DetailedSegment& b) { return a.startMs < b.startMs; });
    QStringList lines;
    QString current;
    for (const auto& segment : segments) {
        // Only spaces and tabs are trimmed, and an empty text still produces a line; the final
        // trim removes trailing blank lines.
        const QString text = trimSpacesAndTabs(segment.text);
        // current starts empty, so the first segment is labelled unless its speaker is empty. For
        // example, Me "a", Me "b", Them "c" gives "Me: a", "b", "Them: c".
        if (segment.speaker == current) {
            lines << text;
        } else {
            lines << segment.speaker + QStringLiteral(": ") + text;
            current = segment.speaker;
        }
    }
    return trimWhitespaceAndNewlines(lines.join(QLatin1Char('\n')));
}

QString spokenText(const QString& speakerText)
{
    static const QString labels[] = {kSpeakerMe + QStringLiteral(": "), kSpeakerThem + QStringLiteral(": ")};
    QStringList lines = speakerText.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        for (const QString& label : labels) {
            // A label with nothing after it loses its blank to the text's final trim.
            if (line.startsWith(label) || line == label.trimmed()) {
                line.remove(0, std::min(label.size(), line.size()));
                // Only the first matching label is removed, so "Me: Them: x" becomes "Them: x".
                break;
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// For example, 2 chunks give max(90, 120) = 120 s, and 4 chunks give 180 s.
qint64 collectTimeoutSeconds(qint64 remainingChunks) { return std::max<qint64>(remainingChunks * 45, 120); }

} // namespace kelvara
