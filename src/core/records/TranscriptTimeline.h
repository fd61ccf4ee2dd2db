#pragma once

#include "core/store/Segment.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// Turns a stored transcript into display rows: one per line of the full text, marked "Me", "Them"
// or plain, with sparse start times taken from the segments. Pure; never fails.
struct TranscriptTimeline {
    TranscriptTimeline() = delete;

    enum class Kind { me, them, plain };

    struct Row {
        int id = 0;          // the line's index in the text
        Kind kind = Kind::plain;
        QString text;        // the line without its speaker prefix
        std::optional<qint64> startMs;

        bool operator==(const Row&) const = default;
    };

    // A plain line gets a time only this long after the last time shown.
    static constexpr qint64 plainAnchorGapMs = 60000;

    // The rows of a transcript, in line order. Times only when the text has exactly one line per
    // segment and every line matches its segment in start order; otherwise no row has a time.
    static std::vector<Row> rows(const QString& fullText, const std::vector<Segment>& segments);
    // "m:ss" below an hour, "h:mm:ss" from an hour on; negative times read as 0:00.
    static QString label(qint64 ms);

private:
    static std::vector<std::optional<qint64>> anchorTimes(const QStringList& lines, const std::vector<Row>& parsed,
                                                          const std::vector<Segment>& segments);
};

QString toString(TranscriptTimeline::Kind kind);

} // namespace kelvara
