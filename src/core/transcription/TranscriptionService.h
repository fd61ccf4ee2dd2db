#pragma once

#include "core/capture/TranscriptionPhase.h"
#include "core/store/StoredEnums.h"
#include "core/transcription/PipelineSpeech.h"

#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

class CalendarService;
class ChunkTranscriptionQueue;
class Clock;
class DatabaseManager;
class NotificationPanel;
class RecordingCoordinator;
class TranscriptionHooks;
class WholeRecordingTranscription;

// Turns finished recordings into stored transcripts, one meeting at a time: the chunk results
// when they are whole, else the whole recording; parks meetings while the speech model is missing
// and transcribes them once it is there; applies the quality gate and finishes the meeting. Every
// failure is shown and stored with the meeting, and the audio stays.
class TranscriptionService {
public:
    struct Collaborators {
        PipelineSpeech& speech;
        DatabaseManager& database;
        ChunkTranscriptionQueue& chunks;
        RecordingCoordinator& recorder;
        NotificationPanel& notices;
        CalendarService& calendar;
        Clock& clock;
        // Only folders inside it are ever deleted (the data folder's audio/).
        QString audioRoot;
        // Available bytes for the free-space floor; nothing when unknown.
        std::function<std::optional<qint64>()> freeSpace;
    };

    static TranscriptionService& shared();
    explicit TranscriptionService(Collaborators collaborators);
    ~TranscriptionService(); // waits for the transcription and kicks it started

    // Queues the meeting's transcription and returns at once; any thread. A request that arrives
    // while another runs waits its turn (never dropped). audioDirectory empty: the meeting row's.
    // model is carried along unused. Failures never reach the caller.
    void startTranscription(const QUuid& meetingId, const QString& audioDirectory, const QString& model,
                            bool forceFullTranscription);
    // Transcribes the whole recording again when its audio is still there; refused with a message
    // in the recording state while another transcription runs. Synchronous database work on the
    // caller's thread; the transcription itself runs in the background. Never throws.
    void retryTranscription(const QUuid& meetingId);
    // Starts, in the background, the transcription of every meeting waiting for the speech model,
    // oldest first; returns at once. Deferred while a recording or a transcription runs.
    void transcribeMeetingsAwaitingModel();

    // Sets the meeting's status and error message (none clears it); nothing without an open
    // database; a failed write is logged. Synchronous; never throws.
    void updateMeetingStatus(const QUuid& meetingId, MeetingStatus status, const std::optional<QString>& errorMessage);
    // Moves the recording state's phase and forward-only progress, on the main thread; returns at once.
    void publishProgress(TranscriptionPhase phase, double fraction);
    // The short text users read for a failure.
    static QString friendlyTranscriptionError(const std::exception& error);

    // The meeting library's title settlement and folder export; a logging stand-in until set.
    // Set once at start-up, before any transcription.
    void setHooks(TranscriptionHooks* hooks);

    // True while a transcription (or a kick's) holds the service (tests).
    bool isBusy() const;
    // Blocks until no transcription or kick is running or queued (tests and shutdown).
    void waitUntilIdle();

private:
    struct Request {
        QUuid meetingId;
        QString audioDirectory;
        QString model;
        bool force = false;
    };

    void runQueue(Request first);
    void acquireWhenFree(); // waits while another transcription holds the service
    void release();
    void startKick(); // tasks_ already counts it
    void runKick();

    // True when the after-processing ran, so the meetings waiting for the model are due a kick.
    bool transcribe(const Request& request);
    std::optional<QString> transcribeFromChunks(const QUuid& meetingId);
    void parkMeetingAwaitingModel(const QUuid& meetingId, SpeechModelAvailability availability);
    void reportFailure(const QUuid& meetingId, const std::exception& error);
    void postTranscriptionProcessing(const QUuid& meetingId, const QString& fullText, const QString& audioDir);
    void deleteAudioFolder(const QString& audioDir);
    void showMilestoneIfNeeded();
    bool isRecordingNow();

    Collaborators c_;
    std::unique_ptr<WholeRecordingTranscription> whole_;
    std::atomic<TranscriptionHooks*> hooks_;

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool running_ = false;
    std::deque<Request> queued_;
    int tasks_ = 0; // background tasks (runs and kicks) not yet ended
};

} // namespace kelvara
