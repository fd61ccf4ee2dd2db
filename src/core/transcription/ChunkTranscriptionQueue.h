#pragma once

#include "core/transcription/TranscriptFormat.h"

#include <QString>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

class CalendarService;
class Clock;
class DatabaseManager;
class PipelineSpeech;
class SerialQueue;

// Transcribes a recording's 30-second chunks while it records, one chunk at a time in arrival order
// on its own worker ("com.kelvara.ChunkTranscriptionQueue"), so that little is left when it stops.
// Results are kept per meeting: a new meeting never discards or mixes the results of one still
// being collected. No operation throws; failures are logged and cost only their chunk.
class ChunkTranscriptionQueue {
public:
    // What collecting returns when at least one chunk produced a result.
    struct CollectedResult {
        std::vector<DetailedSegment> segments; // all chunks', by start
        QString text;                          // the labelled transcript text
        QString language;                      // always "en"
        // False when a chunk failed or the wait ran out: the text has a hole and must not be
        // stored in place of the whole recording's. Chunks skipped for having no sound don't count.
        bool complete = true;
        int failedChunks = 0;
        bool timedOut = false;
    };

    static ChunkTranscriptionQueue& shared();
    ChunkTranscriptionQueue(PipelineSpeech& speech, DatabaseManager& database, CalendarService& calendar, Clock& clock);
    ~ChunkTranscriptionQueue(); // the chunk in work finishes; chunks still waiting are dropped

    // Begins serving meetingId (a session it already has, even one begun by an early chunk, is
    // kept) and prepares the speech model in the background. Returns at once; any thread.
    void startSession(const QUuid& meetingId);
    // Appends a finished microphone chunk to the meeting's session (one is begun when there is
    // none). Returns at once and never waits for a transcription, so the capture's reporting thread
    // calls it directly: chunks then reach the queue in report order, the last one before the stop.
    void enqueueChunk(const QUuid& meetingId, int index, const QString& micPath);
    // The same for the session begun last (or a session of no meeting when none was).
    void enqueueChunk(int index, const QString& micPath);
    // Waits for the meeting's chunks pending or in work, at most max(45 s × outstanding, 120 s) of
    // the clock, passing the collected fraction to progress every 500 ms and once at the end.
    // Nothing when no chunk of the meeting produced a result. Changes nothing; worker threads only
    // (it waits on the clock).
    std::optional<CollectedResult> finishAndCollect(const QUuid& meetingId,
                                                    const std::function<void(double)>& progress = {});
    // Ends the meeting's session: its waiting chunks are dropped, a chunk in work finishes but its
    // result is discarded.
    void reset(const QUuid& meetingId);
    // Ends every session.
    void reset();

    // Sessions held (tests).
    int sessionCount() const;

private:
    struct Session;
    struct Job {
        std::shared_ptr<Session> session;
        int index = 0;
        QString micPath;
    };

    std::shared_ptr<Session> sessionFor(const QUuid& meetingId); // lock held
    void process(const Job& job);
    std::optional<std::vector<DetailedSegment>> transcribeChunk(const Job& job); // nothing: failed/skipped
    // Stores the segments the chunk before an edge left to the next chunk, as that chunk heard them
    // (lock held).
    static void storeHeld(Session& session);
    QStringList contextStrings(const QUuid& meetingId);
    double fraction(const Session& session) const; // lock held

    PipelineSpeech& speech_;
    DatabaseManager& database_;
    CalendarService& calendar_;
    Clock& clock_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<QUuid, std::shared_ptr<Session>> sessions_;
    std::shared_ptr<Session> latest_;
    bool stopping_ = false;
    int preparing_ = 0; // asset preparations still running
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace kelvara
