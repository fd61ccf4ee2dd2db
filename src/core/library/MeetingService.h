#pragma once

#include "core/capture/AudioCaptureDelegate.h"
#include "core/store/Meeting.h"
#include "core/store/StorageService.h"
#include "core/transcription/SpeechModelAvailability.h"
#include "core/transcription/TranscriptionHooks.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class AudioCaptureService;
class AudioLevelMonitor;
class AudioPermissionProbe;
class AutoStopService;
class CalendarTitleSource;
class CallEndCountdown;
class ChunkTranscriptionQueue;
class Clock;
class DatabaseManager;
class DatabaseQueue;
class DefaultsStore;
class LanguageModel;
class NotificationPanel;
struct Notice;
class ProjectService;
class RecordingCoordinator;
class TranscriptionService;

// The single owner of the active meeting: starts and stops meetings, settles their titles,
// recovers interrupted ones at launch and deletes them with their files. The capture's only
// delegate, and the transcription's title settlement and folder export.
class MeetingService : public AudioCaptureDelegate, public TranscriptionHooks {
public:
    // What a lookup of a meeting's exported file found.
    struct ExportedFileLookupResult {
        enum class Kind { found, notFound, timedOut };
        Kind kind = Kind::notFound;
        QString path; // the file, when found

        static ExportedFileLookupResult found(const QString& path) { return {Kind::found, path}; }
        static ExportedFileLookupResult notFound() { return {Kind::notFound, {}}; }
        static ExportedFileLookupResult timedOut() { return {Kind::timedOut, {}}; }
        bool operator==(const ExportedFileLookupResult&) const = default;
    };

    // What a deletion did: the meeting is gone (and with it, when asked, its exported file), it
    // stayed, or it is gone while its exported file could not be removed.
    struct DeleteOutcome {
        enum class Kind { deleted, failed, deletedFileKept };
        Kind kind = Kind::failed;
        QString keptFile; // the exported file left behind, for deletedFileKept

        static DeleteOutcome deleted() { return {Kind::deleted, {}}; }
        static DeleteOutcome failed() { return {Kind::failed, {}}; }
        static DeleteOutcome fileKept(const QString& path) { return {Kind::deletedFileKept, path}; }
        bool meetingGone() const { return kind != Kind::failed; }
        explicit operator bool() const { return meetingGone(); }
        bool operator==(const DeleteOutcome&) const = default;
    };

    // The configured language model for a settlement; null when none. May throw (counts as none).
    using LanguageModelProvider = std::function<std::shared_ptr<LanguageModel>(DatabaseQueue&)>;
    // Finds a meeting's exported file in a folder's directory (ProjectService::locateExportedFile).
    using ExportedFileLocator = std::function<std::optional<QString>(const Meeting&, const QString& directory)>;

    // The speech model as the meeting service sees it.
    struct SpeechModel {
        // The model's availability for "en_US". Blocking; never on the main thread.
        std::function<SpeechModelAvailability()> availability;
        // The notice's "Download Model": restart the download. Main thread.
        std::function<void()> retryDownload;
        // Check the model and fetch it when missing; trigger names the caller. Main thread.
        std::function<void(const QString& trigger)> verifyAndStartIfMissing;
    };

    struct Collaborators {
        DatabaseManager& database;
        DefaultsStore& defaults;
        Clock& clock;
        NotificationPanel& notices;
        ProjectService& projects;
        AudioCaptureService& capture;
        RecordingCoordinator& recorder;
        AudioLevelMonitor& levelMonitor;
        AudioPermissionProbe& permissions;
        AutoStopService& autoStop;
        ChunkTranscriptionQueue& chunks;
        TranscriptionService& transcription;
        CalendarTitleSource& calendar;
        CallEndCountdown& callEnd;
        SpeechModel speechModel;
        // The data folder's audio/: new audio directories go there, and only folders inside it
        // are ever deleted. Empty: the folder cannot be located.
        QString audioRoot;
        LanguageModelProvider configuredLanguageModel{};
        ExportedFileLocator locateExportedFile{};
    };

    static constexpr int orphanedAudioSweepMaxAgeDays = 6;

    static MeetingService& shared();
    // Makes itself the capture's delegate and meeting stopper and the transcription's hooks.
    explicit MeetingService(Collaborators collaborators);
    // Lets go of the capture and the transcription, then waits for its background work.
    ~MeetingService() override;

    MeetingService(const MeetingService&) = delete;
    MeetingService& operator=(const MeetingService&) = delete;

    // --- Start and stop ---
    // Builds the meeting (title: the given one unless empty, else the calendar's, else "Notes — "
    // and the date), makes it the active one and starts the capture in the background; returns
    // the value at once, before the capture runs and before its row exists. Nothing when the audio
    // folder cannot be located. deviceId is not used: the capture records from the chosen input.
    // Failures are published as the recording state's lastError; without an open database the
    // start is refused before anything records. Main thread.
    std::optional<Meeting> startMeeting(const std::optional<QString>& deviceId, const std::optional<QString>& title,
                                        const std::optional<QUuid>& projectId);
    // Stops the capture (which hands the meeting to transcription), the silence watch and the
    // call-end countdown, clears the recording state and, for an active meeting, counts the
    // recording and stores its end, duration, audible seconds and status transcribing. Blocks
    // until that is done. transcriptText is not used. Main thread.
    void stopActiveMeeting(const std::optional<QString>& transcriptText = std::nullopt);
    // The user's retry of a failed transcription.
    void retryTranscription(const QUuid& meetingId);
    // The text users read for a capture failure: "Recording failed: …" unless recordingGoesOn (a
    // failure the recording outlived, a pause or resume the sound server did not answer). A sound
    // server that did not answer reads as soundServerNotRespondingText(), whatever step found it.
    // The notice of a recording that started without the speech model, whose "Download Model"
    // runs retryDownload.
    static Notice speechModelMissingNotice(std::function<void()> retryDownload);
    static QString friendlyAudioError(const std::exception& error, bool recordingGoesOn = false);

    // --- Capture reports (AudioCaptureDelegate); none blocks the capture ---
    void captureDidStart(const QUuid& meetingId) override;
    void captureDidWriteChunk(const QUuid& meetingId, int chunkIndex, const QString& path) override;
    void captureDidStop(const QUuid& meetingId, const QString& audioDirectory, int chunkCount) override;
    void captureDidPause(const QUuid& meetingId) override;
    void captureDidResume(const QUuid& meetingId) override;
    // Shows the error; clears the recording flag and start time only when the capture has ended.
    void captureDidFail(const QUuid& meetingId, const AppError& error) override;

    // --- Launch clean-up ---
    // On its first call in the process: marks meetings left in recording or transcribing (that
    // nothing records or transcribes now) as interrupted errors, and removes audio under audioDir
    // older than maxAgeDays except that of meetings waiting for the speech model. Every call: asks
    // for the microphone permission when undetermined, and returns the figures of audioDir's
    // volume (nothing for no audioDir). Main thread.
    std::optional<StorageService::Stats> handleAppLaunchCleanup(const std::optional<QString>& audioDir, int maxAgeDays);
    bool didRunLaunchCleanup() const { return didRunLaunchCleanup_; }

    // --- The active meeting ---
    // The active meeting's identifier; any thread.
    std::optional<QUuid> currentMeetingId() const;
    // The recording intervals of stored meetings overlapping [start, end]: finished ones with their
    // end, the active one open-ended; rows left open by a crash are skipped. Empty without a
    // database or on a failed read. Any thread.
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> recordingWindows(const QDateTime& start,
                                                                                 const QDateTime& end) const;

    // --- Titles ---
    // Replaces a placeholder title by the language model's title or the first eight words of the
    // summary, else the transcript, then lets the exported file follow. Returns at once; the work
    // runs on a background task. Nothing without an open database. Any thread.
    void applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                             const std::optional<QString>& summaryText) override;
    // The transcription's folder export: ProjectService::autoExportToFolder.
    void autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile) override;
    // What became of a title write.
    enum class TitleUpdate { stored, meetingNotFound, noDatabase, failed };
    // Stores title as given (callers trim it) but for its control characters (printableTitle), then lets the exported file follow (also when no
    // meeting has the id); a failed write is logged, reported as failed and nothing is renamed.
    // Synchronous; nothing without an open database.
    TitleUpdate updateTitle(const QUuid& meetingId, const QString& title);

    // --- Deletion ---
    // False for the active meeting and for rows in recording or paused.
    bool canDelete(const Meeting& meeting) const;
    // Finds the meeting's exported file in its folder's directory on the file-operations queue,
    // answering timedOut after max(timeoutSeconds, 0.1) s of the clock if the search has not
    // answered by then (its late answer is dropped); the time-out never needs the main thread.
    // Never throws. The future is ready when the answer is; onMainCompletion (optional) gets it on
    // the main thread, so main-thread callers need not block.
    std::shared_future<ExportedFileLookupResult> exportedFileLookupResult(
        const QUuid& meetingId, double timeoutSeconds,
        std::function<void(ExportedFileLookupResult)> onMainCompletion = {});
    // Deletes the row (its transcripts, segments and notes go with it), the audio directory and,
    // when asked, the exported file. True when the meeting is gone afterwards (also when there was
    // none); false when refused (active or recording) or when the database failed; fileKept when
    // the meeting went but its exported file could not be removed. Synchronous.
    DeleteOutcome deleteMeeting(const QUuid& meetingId, bool deleteExportedFile);
    // deleteMeeting on the file-operations queue, without a time limit.
    std::shared_future<DeleteOutcome> deleteMeetingAsync(const QUuid& meetingId, bool deleteExportedFile,
                                                         std::function<void(DeleteOutcome)> onMainCompletion = {});

    // Blocks until the background work started so far (capture starts, model checks, title
    // settlements) has ended (tests, shutdown).
    void waitForBackgroundTasks();

private:
    std::shared_ptr<DatabaseQueue> db() const;
    void runCaptureSequence(const Meeting& meeting, const std::optional<QUuid>& previous, quint64 stopsAtStart);
    // True once a stop request has come after the start that saw stopsAtStart stops.
    bool stoppedSince(quint64 stopsAtStart) const;
    // Publishes message as the start's error and logs it, the meeting's folder marked private.
    void failStart(const Meeting& meeting, const std::optional<QUuid>& restore, const QString& message);
    void showSpeechModelNotice();
    void recoverStuckMeetings();
    void finishTranscribedMeetings();
    QSet<QString> audioDirectoryNamesAwaitingModel();
    void settleTitle(const std::shared_ptr<DatabaseQueue>& db, const QUuid& meetingId,
                     const std::optional<QString>& transcriptText, const std::optional<QString>& summaryText);
    std::optional<QString> exportedFileURL(const QUuid& meetingId);
    void removeAudioDirectory(const Meeting& meeting);
    void runInBackground(std::function<void()> work);

    Collaborators c_;
    mutable std::mutex activeMeetingLock_;
    std::optional<QUuid> activeMeetingIdStorage_;
    // Stop requests so far: a start that a stop overtook writes no row and keeps no capture.
    quint64 stopRequests_ = 0;
    bool didRunLaunchCleanup_ = false; // main thread

    std::mutex tasksMutex_;
    std::condition_variable tasksIdle_;
    int runningTasks_ = 0;

    // "com.kelvara.meetingservice.file-operations": concurrent lookups and deletions.
    QThreadPool fileOperationQueue_;
    // The lookups' time limits, each waiting on its own thread.
    QThreadPool deadlineQueue_;
};

QString toString(MeetingService::ExportedFileLookupResult::Kind kind);

} // namespace kelvara
