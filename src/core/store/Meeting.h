/*
 * Declares Meeting, the in-memory form of one meetings row, with its table and column names and
 * the query for the records list. Rows are read by fromRow and written by write, next to the
 * operations of KELVARA_RECORD_OPERATIONS.
 */
#pragma once

#include "core/store/Record.h"
#include "core/store/StoredEnums.h"

#include <array>

namespace kelvara {

// One recorded meeting, a row of "meetings".
struct Meeting {
    QUuid id{};
    QString title{};
    QDateTime startedAt{};
    std::optional<QDateTime> endedAt{};
    std::optional<qint64> durationSeconds{};
    QString audioDirectory{};
    // This default matches the column default 'recording', and summaryStatus likewise matches
    // 'pending'.
    MeetingStatus status{MeetingStatus::recording};
    SummaryStatus summaryStatus{SummaryStatus::pending};
    std::optional<QString> errorMessage{};
    // The database sets this column to NULL when its project is deleted, provided foreign-key
    // enforcement is on.
    std::optional<QUuid> projectID{};
    bool isPinned{false};
    // tags, activeAudioSeconds and exportedFilePath map to columns added by migrations v5, v8 and
    // v12.
    std::optional<QString> tags{};
    std::optional<qint64> activeAudioSeconds{};
    std::optional<QString> exportedFilePath{};
    QDateTime createdAt{};
    QDateTime updatedAt{};

    static constexpr const char* tableName = "meetings";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* title = "title";
        static constexpr const char* startedAt = "started_at";
        static constexpr const char* endedAt = "ended_at";
        static constexpr const char* durationSeconds = "duration_seconds";
        static constexpr const char* audioDirectory = "audio_directory";
        static constexpr const char* status = "status";
        static constexpr const char* summaryStatus = "summary_status";
        static constexpr const char* errorMessage = "error_message";
        static constexpr const char* projectID = "project_id";
        static constexpr const char* isPinned = "is_pinned";
        static constexpr const char* tags = "tags";
        static constexpr const char* activeAudioSeconds = "active_audio_seconds";
        static constexpr const char* exportedFilePath = "exported_file_path";
        static constexpr const char* createdAt = "created_at";
        static constexpr const char* updatedAt = "updated_at";
        // Lists all sixteen column names in field order. A field added to the struct is not
        // covered until its name is added here as well as in fromRow and write.
        static constexpr std::array<const char*, 16> all{id, title, startedAt, endedAt, durationSeconds,
            audioDirectory, status, summaryStatus, errorMessage, projectID, isPinned, tags, activeAudioSeconds,
            exportedFilePath, createdAt, updatedAt};
    };

    // Unknown status texts read as recording, unknown summary texts as pending. Throws RecordError
    // for an identifier or time that does not parse.
    static Meeting fromRow(const SQLite::Statement& row);
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(Meeting)

    // All meetings, newest start first, no limit (the records list).
    static constexpr const char* recentFirstOrder = "ORDER BY started_at DESC";
    // Passes the ORDER BY clause to fetchAll. The sort matches the descending index
    // idx_meetings_started_at created by migration v2.
    static std::vector<Meeting> recentFirst(SQLite::Database& db) { return fetchAll(db, recentFirstOrder); }

    bool operator==(const Meeting&) const = default;
};

} // namespace kelvara
