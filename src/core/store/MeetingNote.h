/*
 * Declares MeetingNote, one row of the notes table, with its column names and a lookup of a
 * meeting's newest note.
 */
#pragma once

#include "core/store/Record.h"

#include <array>

namespace kelvara {

// A stored note of a meeting, a row of "notes"; read, shown and exported, never generated here.
struct MeetingNote {
    QUuid id{};
    // References meetings(id) with ON DELETE CASCADE, so a meeting's notes go when the meeting row
    // is deleted with foreign keys on.
    QUuid meetingId{};
    std::optional<QUuid> templateId{};
    QString content{};
    QString provider{};
    QString model{};
    // A NULL tokens_used reads as an empty optional rather than zero.
    std::optional<qint64> tokensUsed{};
    QDateTime createdAt{};
    bool isEdited{false};

    static constexpr const char* tableName = "notes";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* meetingId = "meeting_id";
        static constexpr const char* templateId = "template_id";
        static constexpr const char* content = "content";
        static constexpr const char* provider = "provider";
        static constexpr const char* model = "model";
        static constexpr const char* tokensUsed = "tokens_used";
        static constexpr const char* createdAt = "created_at";
        static constexpr const char* isEdited = "is_edited";
        // All nine column names, in field order.
        static constexpr std::array<const char*, 9> all{
            id, meetingId, templateId, content, provider, model, tokensUsed, createdAt, isEdited};
    };

    static MeetingNote fromRow(const SQLite::Statement& row);
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(MeetingNote)

    // The meeting's newest note, or nothing.
    static std::optional<MeetingNote> latestForMeeting(SQLite::Database& db, const QUuid& meetingId)
    {
        // Picks the newest note by created_at. When two notes share a created_at, the query does
        // not fix which one LIMIT 1 returns.
        return fetchFirst(db, "WHERE meeting_id = ? ORDER BY created_at DESC LIMIT 1", meetingId);
    }

    bool operator==(const MeetingNote&) const = default;
};

} // namespace kelvara
