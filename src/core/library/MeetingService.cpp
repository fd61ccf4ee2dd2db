/*
 * Runs each meeting's lifecycle and connects recording, the database, transcription and the UI
 * state. startMeeting claims the active-meeting slot under activeMeetingLock_ and returns at once,
 * while runCaptureSequence brings the capture up and inserts the row on a background task.
 * stopActiveMeeting bumps stopRequests_ under the same lock, so a start can tell that a stop
 * overtook it and drop its capture instead of recording with no row. Capture reports flow to the
 * chunk queue and the transcription service, whose after-steps come back here to settle titles and
 * export. Recorder and notice state is changed on the main thread through onMain.
 */
#include "core/common/Logging.h"
#include "core/library/MeetingService.h"

#include "core/common/AppEvents.h"

#include "core/capture/AudioCaptureError.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioCleanupService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppError.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/StoredValues.h"
#include "core/common/TaskPool.h"
#include "core/library/AutoStopService.h"
#include "core/library/MeetingDetectionHooks.h"
#include "core/library/MeetingTitles.h"
#include "core/library/ProjectService.h"
#include "core/llm/LanguageModel.h"
#include "core/llm/SummarizationService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseError.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Project.h"
#include "core/store/Transcript.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/RecordStartModelNotice.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/TopicTaggingService.h"
#include "core/transcription/TranscriptionService.h"
#include "platform/audio/AudioPermissionProbe.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/audio/AudioPlatformError.h"

#include <pulse/def.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcMeetingService, "com.kelvara.MeetingService")

namespace kelvara {

namespace {

// One answer for two racers: whichever resumes first decides, the other is ignored.
template <class T>
class SingleResumeBox {
public:
    // A std::promise gives its future only once, so it is taken here and shared; future() can then
    // hand out any number of copies.
    explicit SingleResumeBox(std::function<void(T)> onMainCompletion)
        : future_(promise_.get_future().share()), onMainCompletion_(std::move(onMainCompletion))
    {
    }

    std::shared_future<T> future() const { return future_; }

    // The first call wins. Under the lock it sets the promise and posts the completion to the main
    // thread, so a racer that enters later sees resumed_ and returns. The completion is moved into
    // the posted task and runs at most once. The notify after the lock wakes a resumeAtDeadline
    // waiter, so its thread ends early instead of sleeping until the deadline.
    void resume(T value)
    {
        {
            std::lock_guard lock(mutex_);
            if (resumed_)
                return;
            resumed_ = true;
            promise_.set_value(value);
            if (onMainCompletion_)
                onMain([completion = std::move(onMainCompletion_), value] { completion(value); });
        }
        resumedChanged_.notify_all();
    }

    // On a worker thread: resumes with value at deadlineMs of clock unless answered before.
    void resumeAtDeadline(Clock& clock, qint64 deadlineMs, T value)
    {
        {
            std::unique_lock lock(mutex_);
            // waitUntil returns true when resumed_ held before the deadline. Otherwise the
            // deadline passed, and the time-out value is offered; it still loses if the other
            // racer got in between the unlock and resume.
            if (clock.waitUntil(lock, resumedChanged_, deadlineMs, [this] { return resumed_; }))
                return;
        }
        resume(value);
    }

private:
    std::mutex mutex_;
    std::condition_variable resumedChanged_;
    // Guarded by mutex_; this flag is what makes a second resume a no-op.
    bool resumed_ = false;
    std::promise<T> promise_;
    std::shared_future<T> future_;
    std::function<void(T)> onMainCompletion_;
};

QString idText(const QUuid& id) { return uuidText(id); }

const QString kAlreadyRecording = QStringLiteral("Already recording. Stop the current session first.");
const QString kMicrophoneDenied =
    QStringLiteral("Microphone denied. Check your microphone in your desktop's sound settings.");
const QString kSystemAudioDenied = QStringLiteral(
    "System Audio denied. Check your sound output in your desktop's sound settings.");
const QString kInsertFailed = QStringLiteral("Recording started but failed to save to database. Stop and retry.");
// Refused before anything records: nothing started that could be stopped.
const QString kNoDatabase = QStringLiteral("Recording didn't start: Kelvara couldn't open your transcripts. Try again once they open.");
const QString kEndStateFailed = QStringLiteral("Meeting stopped but failed to save. Your audio is preserved.");
// Counts stopped meetings in the defaults store; only a stop that found an active meeting
// increments it.
const QString kRecordingCountKey = QStringLiteral("kelvara.recordingCount");
const QString kTranscriptionModel = QStringLiteral("openai_whisper-small");
const QString kRecordingInterrupted = QStringLiteral("Recording interrupted. The app was closed during recording.");
const QString kTranscriptionInterrupted =
    QStringLiteral("Transcription interrupted. The app was closed during transcription.");

// When the last audio of a recording was written: the newest modification of its chunk files, or
// nothing when it has none written after its start.
std::optional<QDateTime> lastChunkWrite(const Meeting& meeting)
{
    // A meeting with no audio folder has no chunks to date its end by.
    if (meeting.audioDirectory.isEmpty())
        return std::nullopt;
    std::optional<QDateTime> last;
    // Only chunk_ names with at least three digits and an optional _sys suffix count; the glob
    // below is only a pre-filter. Example: chunk_007_sys.wav matches, while chunk_7.wav does not.
    static const QRegularExpression chunkName(QStringLiteral("^chunk_\\d{3,}(_sys)?\\.wav$"));
    for (const QFileInfo& file : QDir(meeting.audioDirectory).entryInfoList({QStringLiteral("chunk_*.wav")}, QDir::Files)) {
        if (!chunkName.match(file.fileName()).hasMatch())
            continue;
        const QDateTime modified = file.lastModified().toUTC();
        // Files modified before the meeting started are ignored, and the newest of the rest wins.
        if (modified >= meeting.startedAt && (!last || modified > *last))
            last = modified;
    }
    return last;
}

} // namespace

QString toString(MeetingService::ExportedFileLookupResult::Kind kind)
{
    switch (kind) {
    case MeetingService::ExportedFileLookupResult::Kind::found: return QStringLiteral("found");
    case MeetingService::ExportedFileLookupResult::Kind::notFound: return QStringLiteral("notFound");
    case MeetingService::ExportedFileLookupResult::Kind::timedOut: return QStringLiteral("timedOut");
    }
    // Reached only for a value outside the three enumerators.
    return QStringLiteral("unknown");
}

MeetingService& MeetingService::shared()
{
    // Made once with new and never deleted, so the shared service lives until the process ends and
    // its destructor never runs for this instance. The speech-model callbacks bind to the shared
    // backend for en_US and to the shared download service.
    static MeetingService* service = new MeetingService(Collaborators{
        DatabaseManager::shared(), DefaultsStore::shared(), Clock::system(), NotificationPanel::shared(),
        ProjectService::shared(), AudioCaptureService::shared(), RecordingCoordinator::shared(),
        AudioLevelMonitor::shared(), AudioPlatform::permissionProbe(), AutoStopService::shared(),
        ChunkTranscriptionQueue::shared(), TranscriptionService::shared(), CalendarServiceTitleSource::shared(),
        MeetingDetectorCallEndCountdown::shared(),
        SpeechModel{
            [] { return SpeechAnalyzerTranscriptionBackend::shared().modelAvailability(QStringLiteral("en_US")); },
            [] { ModelDownloadService::shared().retry(); },
            [](const QString& trigger) { ModelDownloadService::shared().verifyAndStartIfMissing(trigger); }},
        AppPaths::audioFolder()});
    return *service;
}

MeetingService::MeetingService(Collaborators collaborators) : c_(std::move(collaborators))
{
    // Lookups left empty fall back to the static defaults, so only the ones being replaced need to
    // be given.
    if (!c_.configuredLanguageModel) {
        c_.configuredLanguageModel = [](DatabaseQueue& db) { return SummarizationService::configuredLanguageModel(db); };
    }
    if (!c_.locateExportedFile) {
        c_.locateExportedFile = [](const Meeting& meeting, const QString& directory) {
            return ProjectService::locateExportedFile(meeting, directory);
        };
    }
    fileOperationQueue_.setObjectName(QStringLiteral("com.kelvara.meetingservice.file-operations"));
    // File lookups and deletions run here, at most four at a time.
    fileOperationQueue_.setMaxThreadCount(4);
    deadlineQueue_.setObjectName(QStringLiteral("com.kelvara.meetingservice.deadlines"));
    // Each pending lookup deadline holds one thread of this pool while it waits, so up to 64
    // lookups can time out independently.
    deadlineQueue_.setMaxThreadCount(64);
    // Registering this service as the capture delegate, meeting stopper and transcription hooks is
    // what routes capture reports and after-steps back here; the destructor undoes all three.
    c_.capture.setDelegate(this);
    c_.capture.setMeetingStopper([this] { stopActiveMeeting(); });
    c_.transcription.setHooks(this);
}

MeetingService::~MeetingService()
{
    // Registrations are removed first so no new report arrives. Then both pools and the counted
    // background tasks are drained before the members go.
    c_.capture.setDelegate(nullptr);
    c_.capture.setMeetingStopper({});
    c_.transcription.setHooks(nullptr);
    fileOperationQueue_.waitForDone();
    deadlineQueue_.waitForDone();
    waitForBackgroundTasks();
}

std::shared_ptr<DatabaseQueue> MeetingService::db() const { return c_.database.databaseIfOpen(); }

// The task is counted before it is queued, so waitForBackgroundTasks cannot see zero between
// queueing and start. Exceptions are logged instead of escaping the pool thread. The count drops
// after the work either way, and reaching zero wakes every waiter.
void MeetingService::runInBackground(std::function<void()> work)
{
    {
        std::lock_guard lock(tasksMutex_);
        ++runningTasks_;
    }
    runTask([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            qCCritical(lcMeetingService, "Background task failed: %s", qUtf8Printable(errorDescription(error)));
        } catch (...) {
            qCCritical(lcMeetingService, "Background task failed");
        }
        std::lock_guard lock(tasksMutex_);
        if (--runningTasks_ == 0)
            tasksIdle_.notify_all();
    });
}

// Blocks until every task counted by runInBackground has finished.
void MeetingService::waitForBackgroundTasks()
{
    std::unique_lock lock(tasksMutex_);
    tasksIdle_.wait(lock, [this] { return runningTasks_ == 0; });
}

// ---------------------------------------------------------------------------------------------
// Start and stop

std::optional<Meeting> MeetingService::startMeeting(const std::optional<QString>&, const std::optional<QString>& title,
                                                    const std::optional<QUuid>& projectId)
{
    qCInfo(lcMeetingService, "startMeeting: projectId=%s",
           qUtf8Printable(projectId ? idText(*projectId) : QStringLiteral("nil")));
    // With no audio root no folder can be made. Nothing has been claimed yet, so there is nothing
    // to undo.
    if (c_.audioRoot.isEmpty()) {
        qCCritical(lcMeetingService, "Cannot locate Application Support directory");
        return std::nullopt;
    }
    // Its own identifier: the folder name never tells which meeting it belongs to.
    const QString audioDirectory = c_.audioRoot + QLatin1Char('/') + uuidText(QUuid::createUuid());

    // Title order is an explicit non-empty title, then the calendar event's non-empty title, then
    // a generated one. Example: title "" with a current event "Standup" gives "Standup".
    QString settled;
    if (title && !title->isEmpty()) {
        settled = *title;
    } else if (const auto eventTitle = c_.calendar.currentEventTitle(); eventTitle && !eventTitle->isEmpty()) {
        settled = *eventTitle;
    } else {
        settled = c_.recorder.generateMeetingTitle();
    }

    const QDateTime now = c_.clock.now();
    Meeting meeting;
    meeting.id = QUuid::createUuid();
    meeting.title = settled;
    meeting.startedAt = now;
    meeting.audioDirectory = audioDirectory;
    meeting.status = MeetingStatus::recording;
    meeting.summaryStatus = SummaryStatus::pending;
    meeting.projectID = projectId;
    meeting.isPinned = false;
    meeting.createdAt = now;
    meeting.updatedAt = now;

    std::optional<QUuid> previous;
    quint64 stopsAtStart = 0;
    {
        // The slot is claimed at once, and the previous holder is kept so a refused start can hand
        // it back. The stop count taken now is the baseline that stoppedSince compares against.
        std::lock_guard lock(activeMeetingLock_);
        previous = activeMeetingIdStorage_;
        activeMeetingIdStorage_ = meeting.id;
        stopsAtStart = stopRequests_;
    }
    // A pause asked for before the devices are up is kept for when they are.
    RecordingCoordinator* recorder = &c_.recorder;
    // noteStartBegan always runs on the main thread: directly when already there, otherwise
    // posted.
    if (isMainThread())
        recorder->noteStartBegan();
    else
        onMain([recorder] { recorder->noteStartBegan(); });
    // The meeting is returned before the capture is up or any row exists. A failure later reaches
    // the user through failStart and the recorder's last error, not through this return value.
    runInBackground([this, meeting, previous, stopsAtStart] { runCaptureSequence(meeting, previous, stopsAtStart); });
    return meeting;
}

// Compares counts rather than a flag, so any stop after the baseline is seen, however many came
// before it.
bool MeetingService::stoppedSince(quint64 stopsAtStart) const
{
    std::lock_guard lock(activeMeetingLock_);
    return stopRequests_ != stopsAtStart;
}

void MeetingService::failStart(const Meeting& meeting, const std::optional<QUuid>& restore, const QString& message)
{
    // An issue report made later must say why the recording did not start.
    QString logged = message;
    // The audio folder path is masked in the log, but the user still gets the unmasked message.
    if (!meeting.audioDirectory.isEmpty())
        logged.replace(meeting.audioDirectory, Logging::privateText(meeting.audioDirectory));
    qCWarning(lcMeetingService, "Recording did not start: %s", qUtf8Printable(logged));
    {
        std::lock_guard lock(activeMeetingLock_);
        // Only this start's claim is undone; a later start owns the slot now.
        if (activeMeetingIdStorage_ == meeting.id)
            activeMeetingIdStorage_ = restore;
    }
    RecordingCoordinator* recorder = &c_.recorder;
    // The error is set before noteStartEnded(false), so it is already in place when the failed
    // start is reported.
    onMain([recorder, message] {
        recorder->setLastError(message);
        recorder->noteStartEnded(false);
    });
}

void MeetingService::runCaptureSequence(const Meeting& meeting, const std::optional<QUuid>& previous,
                                        quint64 stopsAtStart)
{
    // Without a database the recording would run with no row that any later step could close:
    // refuse it up front instead, before anything records.
    const auto queue = db();
    if (!queue) {
        qCCritical(lcMeetingService, "Failed to save meeting to database: %s",
                   qUtf8Printable(DatabaseError(DatabaseError::Kind::notInitialized).description()));
        // The capture is reset only when nothing records, so a running capture is left untouched.
        if (!c_.capture.isRecording())
            c_.capture.reset();
        // The slot goes back to whichever meeting held it before this start.
        failStart(meeting, previous, kNoDatabase);
        return;
    }

    // Stopped before anything began: there is nothing to start.
    if (stoppedSince(stopsAtStart))
        return;

    try {
        // Capture comes up before the row is written; a stop arriving meanwhile is settled in the
        // insert's transaction below.
        c_.capture.startCapture(meeting.id, meeting.audioDirectory);
    } catch (const AudioCaptureError& error) {
        if (error.kind() == AudioCaptureError::Kind::alreadyRecording) {
            // The running recording and its meeting stay exactly as they were.
            failStart(meeting, previous, kAlreadyRecording);
            return;
        }
        // For every other capture error the capture is reset and the slot is handed back empty
        // rather than to the previous meeting.
        c_.capture.reset();
        QString message;
        // Permission refusals get fixed texts; every other error is worded by friendlyAudioError.
        switch (error.kind()) {
        case AudioCaptureError::Kind::microphonePermissionDenied: message = kMicrophoneDenied; break;
        case AudioCaptureError::Kind::systemAudioPermissionDenied: message = kSystemAudioDenied; break;
        default: message = friendlyAudioError(error); break;
        }
        failStart(meeting, std::nullopt, message);
        return;
    } catch (const std::exception& error) {
        c_.capture.reset();
        // Errors of any other type also reset the capture and leave the slot empty.
        failStart(meeting, std::nullopt, friendlyAudioError(error));
        return;
    }

    // A stop that came while the capture was coming up found no row to close. Decided in the
    // insert's own transaction: a stop after it waits for the row and closes it.
    bool overtaken = false;
    bool insertFailed = false;
    try {
        queue->write([&](SQLite::Database& d) {
            // Checked and inserted inside one write transaction, so a stop cannot fall between the
            // check and the insert.
            overtaken = stoppedSince(stopsAtStart);
            if (!overtaken)
                meeting.insert(d);
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to save meeting to database: %s", qUtf8Printable(errorDescription(error)));
        // Capture keeps running without a row; the user is warned through kInsertFailed once the
        // start is published.
        insertFailed = true;
    }

    const QUuid meetingId = meeting.id;
    if (overtaken) {
        qCInfo(lcMeetingService, "Meeting %s was stopped while its capture started", qUtf8Printable(idText(meetingId)));
        // The stop found nothing recording yet: the capture that came up after it is dropped with
        // its files, and nothing is transcribed for a meeting that has no row.
        onMain([this, meeting, meetingId] {
            c_.capture.discardCapture(meetingId);
            c_.chunks.reset(meetingId);
            // A stop that landed after the capture came up but before the row was written ended
            // it as a finished recording, and discarding finds nothing left to drop: the folder
            // of a meeting that never got a row goes all the same.
            if (!(c_.capture.isRecording() && c_.capture.meetingId() == meetingId))
                removeAudioDirectory(meeting);
        });
        return;
    }
    // Publishing happens on the main thread and is skipped when a stop came first. The error is
    // first cleared and then set to kInsertFailed if the insert failed, so a stale error never
    // survives a good start.
    onMain([this, meetingId, insertFailed, stopsAtStart] {
        // A stop that came first has already cleared everything: publish nothing for it.
        if (stoppedSince(stopsAtStart))
            return;
        c_.recorder.setLastError(std::nullopt);
        c_.recorder.setIsRecording(true);
        c_.recorder.setRecordingStartedAt(c_.clock.now());
        c_.recorder.setIsPaused(false);
        c_.autoStop.startMonitoring();
        if (insertFailed)
            c_.recorder.setLastError(kInsertFailed);
        c_.recorder.noteStartEnded(true);
    });
    // The speech-model notice is checked only after a capture that came up and was not overtaken.
    runInBackground([this] { showSpeechModelNotice(); });
}

void MeetingService::showSpeechModelNotice()
{
    // Without an availability lookup there is nothing to judge, so no notice is shown.
    if (!c_.speechModel.availability)
        return;
    const SpeechModelAvailability availability = c_.speechModel.availability();
    const auto notice = recordStartModelNoticeForAvailability(availability);
    // recordStartModelNoticeForAvailability decides whether this availability needs a notice at
    // all.
    if (!notice)
        return;
    qCInfo(lcMeetingService, "Recording started without speech model (%s) — showing non-blocking notice",
           qUtf8Printable(rawValue(availability)));
    NotificationPanel* panel = &c_.notices;
    // A download already running gets an informational notice with no action; every other notice
    // case offers the retry button.
    if (*notice == RecordStartModelNotice::downloadInProgress) {
        onMain([panel] {
            panel->show(QStringLiteral("arrow.down.circle"), NoticeColor::systemTeal, QStringLiteral("Speech model downloading"),
                        QStringLiteral("Recording works. This meeting will be transcribed automatically once the speech model "
                                       "(PocketSphinx, US English) finishes installing."),
                        std::nullopt, nullptr, 10);
        });
        return;
    }
    auto retry = c_.speechModel.retryDownload;
    onMain([panel, retry] { panel->show(speechModelMissingNotice(retry)); });
}

// The retry is wrapped so that an empty function makes the button do nothing instead of calling an
// empty std::function.
Notice MeetingService::speechModelMissingNotice(std::function<void()> retryDownload)
{
    return Notice{QStringLiteral("arrow.down.circle"), NoticeColor::systemOrange,
                  QStringLiteral("Recording works, transcription needs a download"),
                  QStringLiteral("The speech model (PocketSphinx, US English) isn't installed. This recording is saved and "
                                 "will be transcribed once the model is installed."),
                  QStringLiteral("Download Model"),
                  [retry = std::move(retryDownload)] {
                      if (retry)
                          retry();
                  },
                  12};
}

QString MeetingService::friendlyAudioError(const std::exception& error, bool recordingGoesOn)
{
    // The audio platform's own codes stand for the device errors: a source that does not exist,
    // and access refused by the sound server.
    const auto* platform = dynamic_cast<const AudioPlatformError*>(&error);
    if (platform) {
        // PA_ERR_NOENTITY and PA_ERR_ACCESS are PulseAudio's codes for a missing entity and for
        // access denied.
        if (platform->status() == PA_ERR_NOENTITY)
            return QStringLiteral("Microphone not found. Make sure your microphone is plugged in and enabled in your "
                                  "desktop's sound settings.");
        if (platform->status() == PA_ERR_ACCESS)
            return QStringLiteral("Microphone access blocked. Check your microphone in your desktop's sound settings.");
    }
    // The platform's own words for a server that did not answer name its socket, which tells the
    // user nothing: the server is named as everywhere else.
    const QString what = platform && platform->isServerUnreachable() ? soundServerNotRespondingText() : errorDescription(error);
    // With recordingGoesOn false the text gets a prefix. Example: a missing source gives
    // "Recording failed: Microphone not found…".
    return recordingGoesOn ? what : QStringLiteral("Recording failed: ") + what;
}

void MeetingService::stopActiveMeeting(const std::optional<QString>&)
{
    // The level monitor's active-audio figure is read before any stop step runs, and this value is
    // what the row stores.
    const qint64 activeSeconds = c_.levelMonitor.activeAudioSeconds();
    {
        // Counted before the capture is stopped: a start still bringing its capture up then
        // either sees this stop or has its row in place for it.
        std::lock_guard lock(activeMeetingLock_);
        ++stopRequests_;
    }
    // These stop steps run even when no meeting is active, so a stop always ends capture,
    // auto-stop monitoring and a call-end countdown.
    c_.capture.stopCapture();
    c_.autoStop.stopMonitoring();
    c_.callEnd.userDidStopRecording();
    c_.recorder.stopMeeting();

    std::optional<QUuid> meetingId;
    {
        std::lock_guard lock(activeMeetingLock_);
        // The slot is read and cleared under the lock, so a second stop finds nothing and returns
        // after the stop steps.
        meetingId = activeMeetingIdStorage_;
        activeMeetingIdStorage_.reset();
    }
    if (!meetingId)
        return;

    // The recording count rises once per stop that had an active meeting, even when the database
    // is closed.
    c_.defaults.setInt(kRecordingCountKey, c_.defaults.intValue(kRecordingCountKey, 0) + 1);

    if (const auto queue = db()) {
        try {
            queue->write([&](SQLite::Database& d) {
                auto row = Meeting::fetchOne(d, *meetingId);
                // A meeting whose start was overtaken never inserted its row, so there is nothing
                // to close.
                if (!row)
                    return;
                const QDateTime now = c_.clock.now();
                row->endedAt = now;
                // The duration is whole seconds rounded down: a recording of 90,900 ms stores 90.
                row->durationSeconds = row->startedAt.msecsTo(now) / 1000;
                row->activeAudioSeconds = activeSeconds;
                row->status = MeetingStatus::transcribing;
                row->update(d);
            });
        } catch (const std::exception& error) {
            qCCritical(lcMeetingService, "Failed to save meeting end state: %s", qUtf8Printable(errorDescription(error)));
            // The audio stays on disk; only the row keeps its recording state, which launch
            // clean-up later repairs.
            c_.recorder.setLastError(kEndStateFailed);
        }
    }

    auto verify = c_.speechModel.verifyAndStartIfMissing;
    // After a stop that had a meeting, the speech-model check is posted to the main thread, if a
    // check was supplied.
    onMain([verify] {
        if (verify)
            verify(QStringLiteral("post-recording health check"));
    });
}

void MeetingService::retryTranscription(const QUuid& meetingId) { c_.transcription.retryTranscription(meetingId); }

// ---------------------------------------------------------------------------------------------
// Capture reports

void MeetingService::captureDidStart(const QUuid& meetingId)
{
    // Returns at once; called here rather than from a task so the session exists before the first
    // chunk can be reported.
    c_.chunks.startSession(meetingId);
}

void MeetingService::captureDidWriteChunk(const QUuid& meetingId, int chunkIndex, const QString& path)
{
    // Returns at once; called in report order, so the last chunk is queued before the stop.
    c_.chunks.enqueueChunk(meetingId, chunkIndex, path);
}

void MeetingService::captureDidStop(const QUuid& meetingId, const QString& audioDirectory, int)
{
    // The audio folder reported by the capture goes to transcription with the fixed model name.
    c_.transcription.startTranscription(meetingId, audioDirectory, kTranscriptionModel, false);
}

void MeetingService::captureDidPause(const QUuid&) {}

void MeetingService::captureDidResume(const QUuid&) {}

void MeetingService::captureDidFail(const QUuid&, const AppError& error)
{
    // Both wordings are made on the reporting thread; the choice between them is made on the main
    // thread, where the capture's state is read.
    const QString ended = friendlyAudioError(error);
    const QString goesOn = friendlyAudioError(error, true);
    AudioCaptureService* capture = &c_.capture;
    RecordingCoordinator* recorder = &c_.recorder;
    // Most failures leave the recording running (a lost buffer, a device that recovers, a pause or
    // resume the sound server did not answer): the recording state and the text say so until the
    // capture has really ended.
    onMain([capture, recorder, ended, goesOn] {
        const bool running = capture->isRecording();
        recorder->noteCaptureFailure(running ? goesOn : ended, running);
    });
}

// ---------------------------------------------------------------------------------------------
// Launch clean-up

std::optional<StorageService::Stats> MeetingService::handleAppLaunchCleanup(const std::optional<QString>& audioDir,
                                                                            int maxAgeDays)
{
    // Microphone access is requested only while undetermined, and the answer is not used here.
    if (c_.permissions.microphoneStatus() == MicrophoneAuthorization::notDetermined)
        c_.permissions.requestMicrophoneAccess([](bool) {});

    // Repairs run once per service; later calls only report the folder's stats.
    if (didRunLaunchCleanup_)
        return audioDir ? std::optional(StorageService::stats(*audioDir)) : std::nullopt;
    didRunLaunchCleanup_ = true;
    // Order matters: recovery marks meetings interrupted in transcription with
    // kTranscriptionInterrupted, which is exactly what finishTranscribedMeetings then looks for.
    recoverStuckMeetings();
    finishTranscribedMeetings();
    if (!audioDir)
        return std::nullopt;
    // Folders of meetings waiting for the speech model are exempt from age-based deletion, since
    // their audio has not been transcribed yet.
    AudioCleanupService::deleteOldAudioFiles(*audioDir, maxAgeDays, audioDirectoryNamesAwaitingModel(), c_.clock);
    return StorageService::stats(*audioDir);
}

void MeetingService::recoverStuckMeetings()
{
    const auto queue = db();
    if (!queue)
        return;
    // A status counts as stuck only when the recorder does not show that activity live. Example:
    // while recording, only transcribing rows are recovered.
    const bool recording = c_.recorder.isRecording();
    const bool transcribing = c_.recorder.isTranscribing();
    const std::optional<QUuid> active = currentMeetingId();
    QStringList stuck;
    if (!recording)
        stuck << rawValue(MeetingStatus::recording);
    if (!transcribing)
        stuck << rawValue(MeetingStatus::transcribing);
    if (stuck.isEmpty()) {
        qCInfo(lcMeetingService, "Skipping stuck-meeting recovery — recording/transcription live");
        return;
    }
    try {
        queue->write([&](SQLite::Database& d) {
            std::vector<Meeting> meetings;
            // Two fixed statements: the list has one or two statuses, the active one is excluded.
            const QString second = stuck.size() > 1 ? stuck[1] : stuck[0];
            // The active meeting is never touched, even if its row shows a stuck status.
            if (active)
                meetings = Meeting::fetchAll(d, "WHERE status IN (?, ?) AND id != ?", stuck[0], second, *active);
            else
                meetings = Meeting::fetchAll(d, "WHERE status IN (?, ?)", stuck[0], second);
            for (Meeting& meeting : meetings) {
                // A stop that could not store its end (a full disk) leaves it to the chunk files.
                if (!meeting.endedAt) {
                    if (const auto end = lastChunkWrite(meeting)) {
                        meeting.endedAt = *end;
                        meeting.durationSeconds = meeting.startedAt.msecsTo(*end) / 1000;
                    }
                }
                const MeetingStatus was = meeting.status;
                meeting.status = MeetingStatus::error;
                // The message records which phase was interrupted; finishTranscribedMeetings
                // matches on the transcription one.
                meeting.errorMessage = was == MeetingStatus::recording ? kRecordingInterrupted : kTranscriptionInterrupted;
                meeting.update(d);
                qCCritical(lcMeetingService, "Recovered stuck meeting %s: was %s", qUtf8Printable(idText(meeting.id)),
                           qUtf8Printable(rawValue(was)));
            }
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to recover stuck meetings: %s", qUtf8Printable(errorDescription(error)));
    }
}

void MeetingService::finishTranscribedMeetings()
{
    // A quit between deleting the audio and storing "complete" leaves the transcript stored and
    // the audio gone: such a meeting was transcribed, and only its after-steps are missing.
    const auto queue = db();
    if (!queue)
        return;
    std::vector<std::pair<QUuid, QString>> finished;
    try {
        queue->write([&](SQLite::Database& d) {
            const auto meetings = Meeting::fetchAll(d, "WHERE status = ? AND error_message = ?",
                                                    rawValue(MeetingStatus::error), kTranscriptionInterrupted);
            for (Meeting meeting : meetings) {
                // A meeting whose audio folder still exists can be transcribed again, so it is
                // left in its error state.
                if (!meeting.audioDirectory.isEmpty() && QFileInfo::exists(meeting.audioDirectory))
                    continue;
                const auto transcript = Transcript::latestForMeeting(d, meeting.id);
                // Only a stored, non-empty transcript proves the transcription finished.
                if (!transcript || transcript->full_text.isEmpty())
                    continue;
                meeting.status = MeetingStatus::complete;
                meeting.errorMessage.reset();
                // Tags are replaced only when tagging produced JSON.
                if (const auto tags = TopicTaggingService::tagsToJSON(TopicTaggingService::shared().tag(transcript->full_text)))
                    meeting.tags = tags;
                meeting.update(d);
                finished.emplace_back(meeting.id, transcript->full_text);
                qCCritical(lcMeetingService, "Recovered transcribed meeting %s: transcript stored, audio already deleted",
                           qUtf8Printable(idText(meeting.id)));
            }
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to finish transcribed meetings: %s", qUtf8Printable(errorDescription(error)));
        return;
    }
    // Title settlement and folder export run after the write transaction has committed, once for
    // each meeting restored to complete.
    for (const auto& [id, text] : finished) {
        applyTitleHierarchy(id, text, std::nullopt);
        autoExportToFolder(id, false);
    }
}

QSet<QString> MeetingService::audioDirectoryNamesAwaitingModel()
{
    const auto queue = db();
    if (!queue)
        return {};
    std::vector<Meeting> waiting;
    try {
        // A failed read yields an empty set, so clean-up then runs with no folders spared.
        waiting = queue->read([](SQLite::Database& d) {
            return Meeting::fetchAll(d, "WHERE status = ?", rawValue(MeetingStatus::needsModel));
        });
    } catch (const std::exception&) {
        return {};
    }
    QSet<QString> names;
    for (const Meeting& meeting : waiting) {
        // Only the folder's last path component is compared; a meeting without a folder adds
        // nothing.
        const QString name = QFileInfo(meeting.audioDirectory).fileName();
        if (!name.isEmpty())
            names.insert(name);
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// The active meeting

std::optional<QUuid> MeetingService::currentMeetingId() const
{
    std::lock_guard lock(activeMeetingLock_);
    return activeMeetingIdStorage_;
}

std::vector<std::pair<QDateTime, std::optional<QDateTime>>> MeetingService::recordingWindows(const QDateTime& start,
                                                                                             const QDateTime& end) const
{
    const auto queue = db();
    if (!queue)
        return {};
    const std::optional<QUuid> active = currentMeetingId();
    std::vector<Meeting> meetings;
    try {
        meetings = queue->read([&](SQLite::Database& d) {
            // Overlap test: a meeting counts if it started by end and ended at or after start, or
            // has not ended. Example: for 10:00–11:00, a meeting from 9:30 to 10:15 is included.
            return Meeting::fetchAll(d, "WHERE started_at <= ? AND (ended_at >= ? OR ended_at IS NULL)", end, start);
        });
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> windows;
    for (const Meeting& meeting : meetings) {
        // An open row counts only when it is the active meeting; open rows left behind by a crash
        // are skipped.
        if (meeting.endedAt)
            windows.emplace_back(meeting.startedAt, meeting.endedAt);
        else if (active && *active == meeting.id)
            windows.emplace_back(meeting.startedAt, std::nullopt);
    }
    return windows;
}

// ---------------------------------------------------------------------------------------------
// Titles

void MeetingService::applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                                         const std::optional<QString>& summaryText)
{
    const auto queue = db();
    if (!queue)
        return;
    // The queue is captured in the task, so the database stays reachable for the settlement even
    // after this call returns.
    runInBackground([this, queue, meetingId, transcriptText, summaryText] {
        settleTitle(queue, meetingId, transcriptText, summaryText);
    });
}

void MeetingService::settleTitle(const std::shared_ptr<DatabaseQueue>& queue, const QUuid& meetingId,
                                 const std::optional<QString>& transcriptText,
                                 const std::optional<QString>& summaryText)
{
    std::optional<Meeting> meeting;
    try {
        meeting = queue->read([&](SQLite::Database& d) { return Meeting::fetchOne(d, meetingId); });
    } catch (const std::exception&) {
        return;
    }
    // Only placeholder titles are ever replaced; a title the user typed or one already settled
    // stays.
    if (!meeting || !MeetingTitles::isPlaceholder(meeting->title))
        return;

    std::shared_ptr<LanguageModel> model;
    try {
        // A failing model lookup is treated like having no model, and the fallback title is used.
        model = c_.configuredLanguageModel(*queue);
    } catch (const std::exception&) {
        model.reset();
    }

    std::optional<QString> newTitle;
    if (model) {
        try {
            // The title becomes a file name and a front-matter value: one line, no stray blanks.
            // A model that answers only blanks is treated like one that failed.
            const QString derived =
                MeetingTitles::cleanedModelTitle(model->deriveTitle(LanguageModelTitleRequest{transcriptText, summaryText}));
            // The cleaned model title wins when it is not empty.
            if (!derived.isEmpty())
                newTitle = derived;
        } catch (const std::exception& error) {
            qCInfo(lcMeetingService, "Title derivation failed for %s: %s", qUtf8Printable(idText(meetingId)),
                   qUtf8Printable(errorDescription(error)));
        }
    }
    if (!newTitle) {
        const QString fallback = MeetingTitles::fallbackTitle(transcriptText, summaryText);
        // When neither the model nor the fallback gives a title the row is left alone, and the
        // export is not asked to follow.
        if (fallback.isEmpty())
            return;
        newTitle = fallback;
    }

    bool stored = false;
    try {
        queue->write([&](SQLite::Database& d) {
            // The row is read again inside the write, since it may have changed while the model
            // worked.
            auto row = Meeting::fetchOne(d, meetingId);
            // The user may have typed a title while the model worked: that one stays.
            if (!row || !MeetingTitles::isPlaceholder(row->title))
                return;
            row->title = *newTitle;
            row->update(d);
            stored = true;
        });
    } catch (const std::exception&) {
        // The exported file is still asked to follow whatever title the row holds.
    }
    // Runs even when nothing was stored, so the exported file follows whatever title the row
    // holds.
    c_.projects.handleTitleChange(meetingId);
    // The settle event is announced on the main thread only for a title actually stored.
    if (stored)
        onMain([meetingId] { emit AppEvents::shared().meetingTitleDidSettle(meetingId); });
}

void MeetingService::autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile)
{
    c_.projects.autoExportToFolder(meetingId, replacedMissingFile);
}

MeetingService::TitleUpdate MeetingService::updateTitle(const QUuid& meetingId, const QString& title)
{
    const auto queue = db();
    if (!queue)
        return TitleUpdate::noDatabase;
    bool found = false;
    try {
        queue->write([&](SQLite::Database& d) {
            auto row = Meeting::fetchOne(d, meetingId);
            if (!row)
                return;
            found = true;
            // The typed title is stored as printableTitle renders it, not verbatim.
            row->title = MeetingTitles::printableTitle(title);
            row->update(d);
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to save meeting title: %s", qUtf8Printable(errorDescription(error)));
        return TitleUpdate::failed;
    }
    // The export is asked to follow even when no row was found; the result still reports
    // meetingNotFound.
    c_.projects.handleTitleChange(meetingId);
    return found ? TitleUpdate::stored : TitleUpdate::meetingNotFound;
}

// ---------------------------------------------------------------------------------------------
// Deletion and exported-file lookup

bool MeetingService::canDelete(const Meeting& meeting) const
{
    const auto active = currentMeetingId();
    // The active meeting can never be deleted, and neither can any row still marked as recording
    // or paused.
    if (active && *active == meeting.id)
        return false;
    return meeting.status != MeetingStatus::recording && meeting.status != MeetingStatus::paused;
}

std::optional<QString> MeetingService::exportedFileURL(const QUuid& meetingId)
{
    const auto queue = db();
    if (!queue)
        return std::nullopt;
    std::optional<std::pair<Meeting, QString>> target;
    try {
        target = queue->read([&](SQLite::Database& d) -> std::optional<std::pair<Meeting, QString>> {
            auto meeting = Meeting::fetchOne(d, meetingId);
            // Without a project, or with a project lacking a folder, there is no exported file to
            // find.
            if (!meeting || !meeting->projectID)
                return std::nullopt;
            std::optional<Project> project;
            try {
                // A failing project read counts as no project rather than failing the whole
                // lookup.
                project = Project::fetchOne(d, *meeting->projectID);
            } catch (const std::exception&) {
                project.reset();
            }
            if (!project || !project->folderPath || project->folderPath->isEmpty())
                return std::nullopt;
            return std::make_pair(*meeting, *project->folderPath);
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!target)
        return std::nullopt;
    // The folder is searched after the read transaction has ended.
    return c_.locateExportedFile(target->first, target->second);
}

std::shared_future<MeetingService::ExportedFileLookupResult> MeetingService::exportedFileLookupResult(
    const QUuid& meetingId, double timeoutSeconds, std::function<void(ExportedFileLookupResult)> onMainCompletion)
{
    auto box = std::make_shared<SingleResumeBox<ExportedFileLookupResult>>(std::move(onMainCompletion));
    // The lookup runs on the file pool; any exception there is answered as notFound.
    fileOperationQueue_.start([this, box, meetingId] {
        std::optional<QString> path;
        try {
            path = exportedFileURL(meetingId);
        } catch (...) {
            path.reset();
        }
        box->resume(path ? ExportedFileLookupResult::found(*path) : ExportedFileLookupResult::notFound());
    });
    // The deadline keeps its own thread: a main thread that is busy, or that waits for this very
    // answer, must not hold the time-out back.
    const double seconds = timeoutSeconds > 0.1 ? std::min(timeoutSeconds, 1.0e9) : 0.1; // NaN too
    const qint64 limitMs = qint64(seconds * 1000.0);
    // The deadline is measured on the clock's elapsed milliseconds and fixed now, so a deadline
    // thread that starts late still fires on time or at once.
    const qint64 deadlineMs = c_.clock.elapsedMs() + limitMs;
    Clock* clock = &c_.clock;
    deadlineQueue_.start([box, clock, deadlineMs] {
        box->resumeAtDeadline(*clock, deadlineMs, ExportedFileLookupResult::timedOut());
    });
    // The future comes back at once; the completion, if given, also runs on the main thread once
    // the box resumes.
    return box->future();
}

MeetingService::DeleteOutcome MeetingService::deleteMeeting(const QUuid& meetingId, bool deleteExportedFile)
{
    const auto queue = db();
    if (!queue)
        return DeleteOutcome::failed();

    std::optional<Meeting> meeting;
    std::optional<QString> folderPath;
    try {
        // A failing project read only means the exported file is not removed; the deletion still
        // goes ahead.
        queue->read([&](SQLite::Database& d) {
            meeting = Meeting::fetchOne(d, meetingId);
            if (meeting && deleteExportedFile && meeting->projectID) {
                try {
                    if (auto project = Project::fetchOne(d, *meeting->projectID))
                        folderPath = project->folderPath;
                } catch (const std::exception&) {
                    folderPath.reset();
                }
            }
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to delete meeting %s: %s", qUtf8Printable(idText(meetingId)),
                   qUtf8Printable(errorDescription(error)));
        return DeleteOutcome::failed();
    }
    // A meeting already gone counts as deleted, so repeating a deletion succeeds.
    if (!meeting)
        return DeleteOutcome::deleted();
    if (!canDelete(*meeting)) {
        qCCritical(lcMeetingService, "Refusing to delete active recording %s", qUtf8Printable(idText(meetingId)));
        return DeleteOutcome::failed();
    }

    // Found before the row goes: the lookup reads the meeting's stored title and path.
    std::optional<QString> exportedFile;
    // The exported file is looked up only when its removal was asked for and the project has a
    // folder.
    if (folderPath && !folderPath->isEmpty())
        exportedFile = c_.locateExportedFile(*meeting, *folderPath);

    try {
        queue->write([&](SQLite::Database& d) { Meeting::deleteById(d, meetingId); });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to delete meeting %s: %s", qUtf8Printable(idText(meetingId)),
                   qUtf8Printable(errorDescription(error)));
        return DeleteOutcome::failed();
    }

    // QPointer skips the notice when the coordinator is gone before the posted task runs.
    QPointer<RecordingCoordinator> recorder(&c_.recorder);
    onMain([recorder, meetingId] {
        if (recorder)
            recorder->meetingDeleted(meetingId);
    });
    // The audio folder goes only after the row is gone.
    removeAudioDirectory(*meeting);

    if (exportedFile) {
        QFile file(*exportedFile);
        if (!file.remove()) {
            qCCritical(lcMeetingService, "Failed to delete exported file %s: %s", qUtf8Printable(*exportedFile),
                       qUtf8Printable(file.errorString()));
            // At this point the row and the audio are already gone; only the exported file stays,
            // and its path is returned to the caller.
            return DeleteOutcome::fileKept(*exportedFile);
        }
    }
    return DeleteOutcome::deleted();
}

void MeetingService::removeAudioDirectory(const Meeting& meeting)
{
    const QString& directory = meeting.audioDirectory;
    // A missing or empty path needs no removal.
    if (directory.isEmpty() || !QFileInfo::exists(directory))
        return;
    // A stored path may point anywhere (an edited or corrupt row, a link): only the audio folder's
    // own directories are ever removed.
    if (c_.audioRoot.isEmpty() || !AppPaths::isInside(directory, c_.audioRoot)) {
        qCCritical(lcMeetingService, "Refusing to delete audio directory outside the audio folder: %s",
                   qUtf8Printable(Logging::privateText(directory)));
        return;
    }
    // A partial removal is logged, and the remaining entries stay on disk.
    if (!QDir(directory).removeRecursively()) {
        qCCritical(lcMeetingService, "Failed to delete audio directory %s: %s", qUtf8Printable(Logging::privateText(directory)),
                   "some entries could not be removed");
    }
}

std::shared_future<MeetingService::DeleteOutcome> MeetingService::deleteMeetingAsync(
    const QUuid& meetingId, bool deleteExportedFile, std::function<void(DeleteOutcome)> onMainCompletion)
{
    auto box = std::make_shared<SingleResumeBox<DeleteOutcome>>(std::move(onMainCompletion));
    // Unlike the file lookup there is no deadline here: the answer comes only after deleteMeeting
    // returns, and any exception becomes failed.
    fileOperationQueue_.start([this, box, meetingId, deleteExportedFile] {
        DeleteOutcome deleted = DeleteOutcome::failed();
        try {
            deleted = deleteMeeting(meetingId, deleteExportedFile);
        } catch (...) {
            deleted = DeleteOutcome::failed();
        }
        box->resume(deleted);
    });
    return box->future();
}

} // namespace kelvara
