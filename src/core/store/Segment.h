/*
 * Describes one timed transcript piece as a row of the segments table: each field maps to the
 * column of the same name in Columns, fromRow and write convert between a row and the struct, and
 * the record operations macro is expanded inside the struct.
 */
#pragma once

#include "core/store/Record.h"

#include <array>

namespace kelvara {

// A timed piece of a transcript, a row of "segments"; speaker is "Me" or "Them".
struct Segment {
    QUuid id{};
    QUuid transcript_id{};
    QString text{};
    qint64 start_ms{0};
    qint64 end_ms{0};
    std::optional<QString> speaker{};

    static constexpr const char* tableName = "segments";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* transcript_id = "transcript_id";
        static constexpr const char* text = "text";
        static constexpr const char* start_ms = "start_ms";
        static constexpr const char* end_ms = "end_ms";
        static constexpr const char* speaker = "speaker";
        static constexpr std::array<const char*, 6> all{id, transcript_id, text, start_ms, end_ms, speaker};
    };

    static Segment fromRow(const SQLite::Statement& row);
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(Segment)

    // A transcript's segments in time order.
    static std::vector<Segment> forTranscript(SQLite::Database& db, const QUuid& transcriptId)
    {
        // Ordering by end_ms after start_ms gives segments that start at the same time a fixed
        // order.
        return fetchAll(db, "WHERE transcript_id = ? ORDER BY start_ms, end_ms", transcriptId);
    }

    bool operator==(const Segment&) const = default;
};

} // namespace kelvara
