#pragma once

#include "core/store/Record.h"

#include <array>

namespace kelvara {

// A meeting's full text, a row of "transcripts". Change a stored transcript with update() or
// save(): both run an UPDATE, which keeps the full-text index in step.
struct Transcript {
    QUuid id{};
    QUuid meeting_id{};
    QString full_text{};
    QString whisper_model{};
    QString language{};
    std::optional<double> processing_time_seconds{};
    QDateTime created_at{};

    static constexpr const char* tableName = "transcripts";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* meeting_id = "meeting_id";
        static constexpr const char* full_text = "full_text";
        static constexpr const char* whisper_model = "whisper_model";
        static constexpr const char* language = "language";
        static constexpr const char* processing_time_seconds = "processing_time_seconds";
        static constexpr const char* created_at = "created_at";
        static constexpr std::array<const char*, 7> all{
            id, meeting_id, full_text, whisper_model, language, processing_time_seconds, created_at};
    };

    static Transcript fromRow(const SQLite::Statement& row);
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(Transcript)

    // The meeting's newest transcript, or nothing.
    static std::optional<Transcript> latestForMeeting(SQLite::Database& db, const QUuid& meetingId)
    {
        return fetchFirst(db, "WHERE meeting_id = ? ORDER BY created_at DESC LIMIT 1", meetingId);
    }

    bool operator==(const Transcript&) const = default;
};

} // namespace kelvara
