/*
 * Each operation the transcription pipeline needs on the meetings and transcripts tables is one
 * read or one write block on the given DatabaseQueue, using fixed SQL with every value bound
 * through bindValues. Lookups whose callers can go on without an answer catch std::exception and
 * return nothing, zero, an empty list or false. The writes and the transcript count let the
 * queue's errors reach the caller. Parked meetings are listed oldest first, and then each one is
 * taken by a conditional update, so only one caller can move a given row out of needs_model.
 */
#include "core/transcription/TranscriptionStore.h"

#include "core/store/DatabaseQueue.h"
#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "core/transcription/TranscriptionRules.h"

#include <QDateTime>

namespace kelvara::TranscriptionStore {

namespace {
// True when the meetings table has a row with this id; executeStep returns true only when the
// SELECT yields a row.
bool rowExists(SQLite::Database& conn, const QUuid& meetingId)
{
    SQLite::Statement query(conn, "SELECT 1 FROM meetings WHERE id = ?");
    bindValues(query, meetingId);
    return query.executeStep();
}
} // namespace

std::optional<MeetingFacts> readMeeting(DatabaseQueue& db, const QUuid& meetingId)
{
    try {
        // The explicit return type lets the missing-row branch return nullopt through db.read. Any
        // exception from the queue or SQLite is swallowed below, so callers cannot tell a missing
        // row from a failed read.
        return db.read([&](SQLite::Database& conn) -> std::optional<MeetingFacts> {
            SQLite::Statement query(conn,
                                    "SELECT title, audio_directory, status, active_audio_seconds, error_message "
                                    "FROM meetings WHERE id = ?");
            bindValues(query, meetingId);
            if (!query.executeStep())
                return std::nullopt;
            MeetingFacts facts;
            facts.title = QString::fromStdString(query.getColumn(0).getString());
            facts.audioDirectory = QString::fromStdString(query.getColumn(1).getString());
            // An unrecognised or empty status string falls back to recording, the same default as
            // MeetingFacts, instead of failing the read.
            facts.status = fromRawValue<MeetingStatus>(QString::fromStdString(query.getColumn(2).getString()))
                               .value_or(MeetingStatus::recording);
            // NULL columns leave the optionals empty, so a stored 0 seconds stays distinct from an
            // unknown length.
            if (!query.getColumn(3).isNull())
                facts.activeAudioSeconds = query.getColumn(3).getInt64();
            if (!query.getColumn(4).isNull())
                facts.errorMessage = QString::fromStdString(query.getColumn(4).getString());
            return facts;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void updateStatus(DatabaseQueue& db, const QUuid& meetingId, MeetingStatus status,
                  const std::optional<QString>& errorMessage)
{
    db.write([&](SQLite::Database& conn) {
        // When the meeting row is gone, the block returns without executing the update; errors
        // from the queue or SQLite still propagate to the caller.
        if (!rowExists(conn, meetingId))
            return;
        SQLite::Statement update(conn, "UPDATE meetings SET status = ?, error_message = ? WHERE id = ?");
        // A nullopt errorMessage is bound as NULL, which is what clears an earlier message.
        bindValues(update, rawValue(status), errorMessage, meetingId);
        update.exec();
    });
}

void setErrorMessage(DatabaseQueue& db, const QUuid& meetingId, const QString& errorMessage)
{
    db.write([&](SQLite::Database& conn) {
        // No existence check is made here; an UPDATE whose id matches nothing changes no row.
        SQLite::Statement update(conn, "UPDATE meetings SET error_message = ? WHERE id = ?");
        bindValues(update, errorMessage, meetingId);
        update.exec();
    });
}

// The transcript and its segment rows are built before entering the write block, each with a fresh
// UUID and every segment pointing at the new transcript id, so the block itself only deletes and
// inserts.
QUuid replaceTranscript(DatabaseQueue& db, const QUuid& meetingId, const QString& fullText, const QString& language,
                        const std::vector<DetailedSegment>& segments)
{
    Transcript transcript;
    transcript.id = QUuid::createUuid();
    transcript.meeting_id = meetingId;
    transcript.full_text = fullText;
    transcript.whisper_model = TranscriptionTexts::storedModelName;
    transcript.language = language;
    transcript.created_at = QDateTime::currentDateTimeUtc();
    std::vector<Segment> rows;
    rows.reserve(segments.size());
    for (const auto& s : segments)
        rows.push_back(Segment{QUuid::createUuid(), transcript.id, s.text, s.startMs, s.endMs, s.speaker});

    db.write([&](SQLite::Database& conn) {
        // Deleting first means a retried transcription replaces the earlier transcript instead of
        // adding one, so transcriptCount is 1 after each successful call.
        SQLite::Statement remove(conn, "DELETE FROM transcripts WHERE meeting_id = ?");
        bindValues(remove, meetingId);
        remove.exec();
        transcript.insert(conn);
        Records::insertAll(conn, rows);
    });
    // The id is returned only after the write block completes; if the write throws, the caller
    // never receives an id.
    return transcript.id;
}

int transcriptCount(DatabaseQueue& db, const QUuid& meetingId)
{
    return db.read([&](SQLite::Database& conn) {
        SQLite::Statement query(conn, "SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?");
        bindValues(query, meetingId);
        // COUNT(*) always yields exactly one row, so the step result needs no check.
        query.executeStep();
        return query.getColumn(0).getInt();
    });
}

void setTags(DatabaseQueue& db, const QUuid& meetingId, const QString& tagsJson)
{
    db.write([&](SQLite::Database& conn) {
        SQLite::Statement update(conn, "UPDATE meetings SET tags = ? WHERE id = ?");
        bindValues(update, tagsJson, meetingId);
        update.exec();
    });
}

qint64 completeMeetingCount(DatabaseQueue& db)
{
    // Any read failure maps to 0, so the caller cannot tell an empty library from a failed read.
    try {
        return db.read([](SQLite::Database& conn) {
            SQLite::Statement query(conn, "SELECT COUNT(*) FROM meetings WHERE status = ?");
            bindValues(query, rawValue(MeetingStatus::complete));
            query.executeStep();
            return qint64(query.getColumn(0).getInt64());
        });
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<ParkedMeeting> meetingsAwaitingModel(DatabaseQueue& db)
{
    try {
        return db.read([](SQLite::Database& conn) {
            std::vector<ParkedMeeting> meetings;
            // Rows are ordered by started_at ascending so the oldest parked meeting comes first;
            // only the id and the audio directory are kept.
            for (const Meeting& m :
                 Meeting::fetchAll(conn, "WHERE status = ? ORDER BY started_at ASC", rawValue(MeetingStatus::needsModel)))
                meetings.push_back(ParkedMeeting{m.id, m.audioDirectory});
            return meetings;
        });
    } catch (const std::exception&) {
        return {};
    }
}

// The status condition in the WHERE clause makes the claim conditional. If two callers race for
// the same meeting, only the one whose update changes the row gets true. A meeting already moved
// on or deleted yields false, as does any write failure.
bool claimAwaitingMeeting(DatabaseQueue& db, const QUuid& meetingId)
{
    try {
        return db.write([&](SQLite::Database& conn) {
            SQLite::Statement update(conn, "UPDATE meetings SET status = ? WHERE id = ? AND status = ?");
            bindValues(update, rawValue(MeetingStatus::transcribing), meetingId, rawValue(MeetingStatus::needsModel));
            return update.exec() == 1;
        });
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kelvara::TranscriptionStore
