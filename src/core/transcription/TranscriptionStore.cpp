#include "core/transcription/TranscriptionStore.h"

#include "core/common/StoredValues.h"
#include "core/store/DatabaseQueue.h"

#include <QDateTime>

namespace kelvara::TranscriptionStore {

namespace {

void bindUuid(SQLite::Statement& statement, int index, const QUuid& id)
{
    const QByteArray blob = uuidToBlob(id);
    statement.bind(index, blob.constData(), int(blob.size()));
}

void bindText(SQLite::Statement& statement, int index, const QString& text) { statement.bind(index, text.toStdString()); }

QString columnText(const SQLite::Column& column)
{
    return column.isNull() ? QString() : QString::fromStdString(column.getString());
}

bool rowExists(SQLite::Database& db, const QUuid& meetingId)
{
    SQLite::Statement query(db, "SELECT 1 FROM meetings WHERE id = ?");
    bindUuid(query, 1, meetingId);
    return query.executeStep();
}

} // namespace

std::optional<MeetingFacts> readMeeting(DatabaseQueue& db, const QUuid& meetingId)
{
    try {
        return db.read([&](SQLite::Database& conn) -> std::optional<MeetingFacts> {
            SQLite::Statement query(
                conn, "SELECT title, audio_directory, status, active_audio_seconds FROM meetings WHERE id = ?");
            bindUuid(query, 1, meetingId);
            if (!query.executeStep())
                return std::nullopt;
            MeetingFacts facts;
            facts.title = columnText(query.getColumn(0));
            facts.audioDirectory = columnText(query.getColumn(1));
            facts.status = columnText(query.getColumn(2));
            if (!query.getColumn(3).isNull())
                facts.activeAudioSeconds = query.getColumn(3).getInt64();
            return facts;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void updateStatus(DatabaseQueue& db, const QUuid& meetingId, const QString& status,
                  const std::optional<QString>& errorMessage)
{
    db.write([&](SQLite::Database& conn) {
        if (!rowExists(conn, meetingId))
            return;
        SQLite::Statement update(conn, "UPDATE meetings SET status = ?, error_message = ? WHERE id = ?");
        bindText(update, 1, status);
        if (errorMessage)
            bindText(update, 2, *errorMessage);
        else
            update.bind(2);
        bindUuid(update, 3, meetingId);
        update.exec();
    });
}

void setErrorMessage(DatabaseQueue& db, const QUuid& meetingId, const QString& errorMessage)
{
    db.write([&](SQLite::Database& conn) {
        SQLite::Statement update(conn, "UPDATE meetings SET error_message = ? WHERE id = ?");
        bindText(update, 1, errorMessage);
        bindUuid(update, 2, meetingId);
        update.exec();
    });
}

QUuid replaceTranscript(DatabaseQueue& db, const QUuid& meetingId, const QString& fullText, const QString& language,
                        const std::vector<DetailedSegment>& segments)
{
    const QUuid transcriptId = QUuid::createUuid();
    db.write([&](SQLite::Database& conn) {
        SQLite::Statement remove(conn, "DELETE FROM transcripts WHERE meeting_id = ?");
        bindUuid(remove, 1, meetingId);
        remove.exec();

        SQLite::Statement insert(conn,
                                 "INSERT INTO transcripts (id, meeting_id, full_text, whisper_model, language, "
                                 "processing_time_seconds, created_at) VALUES (?, ?, ?, ?, ?, NULL, ?)");
        bindUuid(insert, 1, transcriptId);
        bindUuid(insert, 2, meetingId);
        bindText(insert, 3, fullText);
        bindText(insert, 4, QStringLiteral("apple_speech_analyzer"));
        bindText(insert, 5, language);
        bindText(insert, 6, timeToText(QDateTime::currentDateTimeUtc()));
        insert.exec();

        SQLite::Statement segment(conn,
                                  "INSERT INTO segments (id, transcript_id, text, start_ms, end_ms, speaker) "
                                  "VALUES (?, ?, ?, ?, ?, ?)");
        for (const auto& s : segments) {
            segment.reset();
            segment.clearBindings();
            bindUuid(segment, 1, QUuid::createUuid());
            bindUuid(segment, 2, transcriptId);
            bindText(segment, 3, s.text);
            segment.bind(4, static_cast<int64_t>(s.startMs));
            segment.bind(5, static_cast<int64_t>(s.endMs));
            bindText(segment, 6, s.speaker);
            segment.exec();
        }
    });
    return transcriptId;
}

int transcriptCount(DatabaseQueue& db, const QUuid& meetingId)
{
    return db.read([&](SQLite::Database& conn) {
        SQLite::Statement query(conn, "SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?");
        bindUuid(query, 1, meetingId);
        query.executeStep();
        return query.getColumn(0).getInt();
    });
}

void setTags(DatabaseQueue& db, const QUuid& meetingId, const QString& tagsJson)
{
    db.write([&](SQLite::Database& conn) {
        SQLite::Statement update(conn, "UPDATE meetings SET tags = ? WHERE id = ?");
        bindText(update, 1, tagsJson);
        bindUuid(update, 2, meetingId);
        update.exec();
    });
}

qint64 completeMeetingCount(DatabaseQueue& db)
{
    try {
        return db.read([](SQLite::Database& conn) {
            SQLite::Statement query(conn, "SELECT COUNT(*) FROM meetings WHERE status = 'complete'");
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
            SQLite::Statement query(
                conn, "SELECT id, audio_directory FROM meetings WHERE status = 'needs_model' ORDER BY started_at ASC");
            while (query.executeStep()) {
                const SQLite::Column idColumn = query.getColumn(0);
                const auto id = uuidFromBlob(
                    QByteArray(static_cast<const char*>(idColumn.getBlob()), idColumn.getBytes()));
                if (id)
                    meetings.push_back(ParkedMeeting{*id, columnText(query.getColumn(1))});
            }
            return meetings;
        });
    } catch (const std::exception&) {
        return {};
    }
}

bool claimAwaitingMeeting(DatabaseQueue& db, const QUuid& meetingId)
{
    try {
        return db.write([&](SQLite::Database& conn) {
            SQLite::Statement update(conn,
                                     "UPDATE meetings SET status = 'transcribing' WHERE id = ? AND status = 'needs_model'");
            bindUuid(update, 1, meetingId);
            return update.exec() == 1;
        });
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kelvara::TranscriptionStore
