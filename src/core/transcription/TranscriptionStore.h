#pragma once

#include "core/store/StoredEnums.h"
#include "core/transcription/TranscriptFormat.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace kelvara {

class DatabaseQueue;

// The meeting-database reads and writes of the transcription pipeline, each one read or one write
// block on the given connection. Fixed SQL with bound values only.
namespace TranscriptionStore {

struct MeetingFacts {
    QString title;
    QString audioDirectory;
    MeetingStatus status = MeetingStatus::recording;
    std::optional<qint64> activeAudioSeconds;
    std::optional<QString> errorMessage;
};

// The meeting's row; nothing when it is missing or the read fails.
std::optional<MeetingFacts> readMeeting(DatabaseQueue& db, const QUuid& meetingId);

// Sets status and error message (none clears it) when the row exists; throws the write's error.
void updateStatus(DatabaseQueue& db, const QUuid& meetingId, MeetingStatus status,
                  const std::optional<QString>& errorMessage);
// Sets only the error message when the row exists; throws the write's error.
void setErrorMessage(DatabaseQueue& db, const QUuid& meetingId, const QString& errorMessage);

// One write: the meeting's earlier transcripts (and their segments) go, the new transcript and its
// segments, in order, come in. Either all of it happens or none. Returns the transcript's id.
QUuid replaceTranscript(DatabaseQueue& db, const QUuid& meetingId, const QString& fullText, const QString& language,
                        const std::vector<DetailedSegment>& segments);
// Number of transcripts the meeting has (tests and checks).
int transcriptCount(DatabaseQueue& db, const QUuid& meetingId);

// Sets the meeting's tags when the row exists; throws the write's error.
void setTags(DatabaseQueue& db, const QUuid& meetingId, const QString& tagsJson);
// Meetings whose status is "complete"; 0 when the read fails.
qint64 completeMeetingCount(DatabaseQueue& db);

struct ParkedMeeting {
    QUuid id;
    QString audioDirectory;
};
// Meetings waiting for the speech model, oldest start first; empty when the read fails.
std::vector<ParkedMeeting> meetingsAwaitingModel(DatabaseQueue& db);
// Moves the meeting from needs_model to transcribing; true only when exactly that row changed.
bool claimAwaitingMeeting(DatabaseQueue& db, const QUuid& meetingId);

} // namespace TranscriptionStore

} // namespace kelvara
