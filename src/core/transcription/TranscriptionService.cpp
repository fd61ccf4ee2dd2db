/*
 * Runs transcriptions one at a time and carries each one from audio to a stored, checked
 * transcript. running_ marks the service as taken; requests that arrive while it is taken wait in
 * queued_, and tasks_ counts background tasks so waitUntilIdle and the destructor can wait for all
 * of them under the same mutex. A run tries the live chunk results first and falls back to
 * transcribing the whole recording; when the speech model is missing it parks the meeting instead.
 * After a transcript is stored, the after-processing applies the quality gate, deletes the audio,
 * and runs tags, notices and hooks. Once a run succeeds, a kick task takes the service again for
 * each parked meeting.
 */
#include "core/common/Logging.h"
#include "core/transcription/TranscriptionService.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/capture/TranscriptionProgressModel.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/StoredValues.h"
#include "core/common/TaskPool.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseError.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ChunkAudio.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/TopicTaggingService.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/TranscriptionHooks.h"
#include "core/transcription/TranscriptionRules.h"
#include "core/transcription/TranscriptionStore.h"
#include "core/transcription/WholeRecordingTranscription.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <filesystem>

Q_LOGGING_CATEGORY(lcTranscription, "com.kelvara.TranscriptionService")

namespace kelvara {

namespace {
// The returned pointer aims into a per-thread buffer that the next call on the same thread
// overwrites, so each log statement here calls it only once.
const char* id(const QUuid& meetingId)
{
    thread_local QByteArray text;
    text = uuidText(meetingId).toUtf8();
    return text.constData();
}
} // namespace

TranscriptionService::TranscriptionService(Collaborators collaborators)
    : c_(std::move(collaborators)),
      whole_(std::make_unique<WholeRecordingTranscription>(c_.speech, c_.database, c_.calendar)), hooks_(nullptr)
{
}

// Waiting here keeps any queued or kick task from running against a destroyed service.
TranscriptionService::~TranscriptionService() { waitUntilIdle(); }

// Atomic, because worker threads load it in postTranscriptionProcessing while start-up code may
// store it.
void TranscriptionService::setHooks(TranscriptionHooks* hooks) { hooks_.store(hooks); }

bool TranscriptionService::isBusy() const
{
    std::lock_guard lock(mutex_);
    // All three take part: a queued request or a pending kick task still counts as busy even when
    // nothing is running.
    return running_ || !queued_.empty() || tasks_ > 0;
}

void TranscriptionService::waitUntilIdle()
{
    // On the main thread the workers may be waiting for it: keep its events flowing meanwhile.
    if (isMainThread()) {
        // Polls instead of waiting on idle_, because a worker blocked in onMainBlocking needs this
        // thread's event loop to return.
        while (isBusy()) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        return;
    }
    std::unique_lock lock(mutex_);
    // Woken by the notify_all calls in runQueue, release and startKick.
    idle_.wait(lock, [this] { return !running_ && queued_.empty() && tasks_ == 0; });
}

// ---- one transcription at a time ---------------------------------------------------------------

void TranscriptionService::startTranscription(const QUuid& meetingId, const QString& audioDirectory,
                                              const QString& model, bool forceFullTranscription)
{
    Request request{meetingId, audioDirectory, model, forceFullTranscription};
    {
        std::lock_guard lock(mutex_);
        // The running_ check and the claim share one lock, so two callers cannot both start a run.
        if (running_) {
            // Dropping it would leave the meeting "transcribing" for ever: it runs next instead.
            queued_.push_back(request);
            qCCritical(lcTranscription, "⚠️ Transcription already in progress, queued request for %s", id(meetingId));
            return;
        }
        running_ = true;
        // This count belongs to the runQueue task and is dropped when that task's queue drains.
        ++tasks_;
    }
    runTask([this, request] { runQueue(request); });
}

void TranscriptionService::runQueue(Request request)
{
    // Set once any request in this run stores a transcript, which shows the speech model works and
    // parked meetings may follow.
    bool kickDue = false;
    for (;;) {
        // transcribe is written first so the || never skips it once kickDue is already true.
        kickDue = transcribe(request) || kickDue;
        std::unique_lock lock(mutex_);
        // The next queued request inherits the service: running_ stays true between requests.
        if (!queued_.empty()) {
            request = queued_.front();
            queued_.pop_front();
            continue;
        }
        // The kick starts only once the service is free: started earlier, it could find this run
        // still holding it, defer, and leave the waiting meetings parked.
        running_ = false;
        // Counting the kick before dropping this task keeps tasks_ above zero throughout (1
        // becomes 2, then 1), so a waiter cannot see idle before the kick task starts; startKick's
        // task removes that count.
        if (kickDue)
            ++tasks_;
        --tasks_;
        idle_.notify_all();
        lock.unlock();
        if (kickDue)
            startKick();
        return;
    }
}

// Used by the kick for each parked meeting; startTranscription calls that arrive meanwhile queue
// behind it.
void TranscriptionService::acquireWhenFree()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
    running_ = true;
}

// Pair of acquireWhenFree. With requests queued, the service passes straight to a new runQueue
// task without clearing running_, and that task takes a tasks_ count of its own.
void TranscriptionService::release()
{
    std::optional<Request> next;
    {
        std::lock_guard lock(mutex_);
        if (queued_.empty()) {
            running_ = false;
            idle_.notify_all();
            return;
        }
        next = queued_.front();
        queued_.pop_front();
        ++tasks_;
    }
    runTask([this, request = *next] { runQueue(request); });
}

void TranscriptionService::retryTranscription(const QUuid& meetingId)
{
    // Every way out says what became of the request: a retry that did nothing leaves its reason.
    qCInfo(lcTranscription, "Retry requested for %s", id(meetingId));
    {
        std::lock_guard lock(mutex_);
        // Unlike startTranscription, a retry is not queued while the service is taken; only the
        // recorder's last error records it.
        if (running_) {
            qCCritical(lcTranscription, "⚠️ Retry requested for %s while another transcription is running — ignored",
                       id(meetingId));
            // The QPointer drops the update if the recorder is destroyed before the main thread
            // runs it.
            QPointer<RecordingCoordinator> recorder(&c_.recorder);
            onMain([recorder] {
                if (recorder)
                    recorder->setLastError(TranscriptionTexts::retryWhileBusy);
            });
            return;
        }
    }
    auto db = c_.database.databaseIfOpen();
    if (!db) {
        qCCritical(lcTranscription, "Cannot retry %s — the database is not open", id(meetingId));
        return;
    }
    const auto meeting = TranscriptionStore::readMeeting(*db, meetingId);
    if (!meeting) {
        qCCritical(lcTranscription, "Cannot retry %s — the meeting could not be read", id(meetingId));
        return;
    }
    const QString folder = meeting->audioDirectory;
    if (!folder.isEmpty() && QFileInfo::exists(folder)) {
        // The old transcript stays until the new one replaces it in the same write.
        startTranscription(meetingId, folder, TranscriptionTexts::requestedModelLabel, true);
        return;
    }
    qCCritical(lcTranscription, "Cannot retry — audio directory no longer exists at %s", qUtf8Printable(Logging::privateText(folder)));
    // Failing to store the message leaves nothing further to report, so the error is dropped.
    try {
        TranscriptionStore::setErrorMessage(*db, meetingId, TranscriptionTexts::retryAudioDeleted);
    } catch (const std::exception&) {
    }
}

// ---- status and progress -----------------------------------------------------------------------

void TranscriptionService::updateMeetingStatus(const QUuid& meetingId, MeetingStatus status,
                                               const std::optional<QString>& errorMessage)
{
    auto db = c_.database.databaseIfOpen();
    // With no open database the status change is skipped without a log.
    if (!db)
        return;
    try {
        TranscriptionStore::updateStatus(*db, meetingId, status, errorMessage);
    } catch (const std::exception& e) {
        qCCritical(lcTranscription, "Failed to update meeting status to %s: %s", qUtf8Printable(rawValue(status)),
                   qUtf8Printable(errorDescription(e)));
    }
}

void TranscriptionService::publishProgress(TranscriptionPhase phase, double fraction)
{
    QPointer<RecordingCoordinator> recorder(&c_.recorder);
    // Computed on the main thread so advance starts from the recorder's current value; the phase's
    // share turns the fraction into an overall value.
    onMain([recorder, phase, fraction] {
        if (!recorder)
            return;
        recorder->setTranscriptionPhase(phase);
        recorder->setTranscriptionProgress(TranscriptionProgressModel::advance(
            recorder->transcriptionProgress(), TranscriptionProgressModel::overall(phase, fraction)));
    });
}

bool TranscriptionService::isRecordingNow()
{
    bool recording = false;
    // Recorder state lives on the main thread; the blocking call makes the by-reference capture of
    // recording valid.
    onMainBlocking([&] { recording = c_.recorder.isRecording(); });
    return recording;
}

// ---- one transcription -------------------------------------------------------------------------

bool TranscriptionService::transcribe(const Request& request)
{
    // Returns true only when a transcript reached the after-processing; parking and every failure
    // return false, so neither leads to a kick.
    const QUuid meetingId = request.meetingId;
    // Resets the recorder first so a previous meeting's error or progress does not show for this
    // one.
    onMainBlocking([&] {
        c_.recorder.setIsTranscribing(true);
        c_.recorder.setTranscribingMeetingId(meetingId);
        c_.recorder.setTranscriptionProgress(0);
        c_.recorder.setTranscriptionPhase(TranscriptionPhase::preparing);
        c_.recorder.setLastError(std::nullopt);
    });
    updateMeetingStatus(meetingId, MeetingStatus::transcribing, std::nullopt);

    try {
        QString audioDir = request.audioDirectory;
        // An empty directory is looked up from the meeting; no database or no meeting row ends in
        // noAudioFound.
        if (audioDir.isEmpty()) {
            auto db = c_.database.databaseIfOpen();
            const auto meeting = db ? TranscriptionStore::readMeeting(*db, meetingId) : std::nullopt;
            if (!meeting)
                throw TranscriptionError::noAudioFound();
            audioDir = meeting->audioDirectory;
        }
        // The free-space probe is optional; when it is absent the check passes.
        if (const auto freeMB = insufficientStorageFreeMB(c_.freeSpace ? c_.freeSpace() : std::nullopt))
            throw TranscriptionError::insufficientStorage(*freeMB);

        std::optional<QString> text;
        if (request.force) {
            qCInfo(lcTranscription, "🔄 Full transcription requested (retry) for %s", id(meetingId));
        } else {
            qCInfo(lcTranscription, "⚡ Attempting chunk-based transcription for %s...", id(meetingId));
            text = transcribeFromChunks(meetingId);
            if (text)
                qCInfo(lcTranscription, "⚡ Chunk-based transcription succeeded");
            else
                qCInfo(lcTranscription, "🔄 Chunk path returned no results — falling back to full transcription");
        }
        if (!text) {
            // The model is checked only when the whole recording must be transcribed, since chunk
            // results need no further recognition.
            const auto availability = c_.speech.modelAvailability(TranscriptionTexts::locale);
            if (availability == SpeechModelAvailability::notInstalled
                || availability == SpeechModelAvailability::downloading) {
                parkMeetingAwaitingModel(meetingId, availability);
                return false;
            }
            // Chunk state is discarded before the whole recording runs, so no partial chunk
            // results remain for this meeting.
            c_.chunks.reset(meetingId);
            text = whole_->fullTranscribe(meetingId, audioDir,
                                          [this](TranscriptionPhase phase, double f) { publishProgress(phase, f); });
        }
        // text is set on both paths here: either the chunk result or fullTranscribe's return.
        postTranscriptionProcessing(meetingId, *text, audioDir);
        return true;
    } catch (const TranscriptionError& e) {
        // The model can vanish during the run; if it is missing or still downloading, the meeting
        // is parked as if it had been checked up front, otherwise this becomes a normal failure.
        if (e.kind() == TranscriptionError::Kind::speechAnalyzerAssetsUnavailable) {
            const auto availability = c_.speech.modelAvailability(TranscriptionTexts::locale);
            if (availability == SpeechModelAvailability::notInstalled
                || availability == SpeechModelAvailability::downloading) {
                parkMeetingAwaitingModel(meetingId, availability);
                return false;
            }
        }
        reportFailure(meetingId, e);
    } catch (const std::exception& e) {
        // Any other exception, database errors included, ends the same way: a user message and
        // error status.
        reportFailure(meetingId, e);
    }
    return false;
}

std::optional<QString> TranscriptionService::transcribeFromChunks(const QUuid& meetingId)
{
    const auto result = c_.chunks.finishAndCollect(
        meetingId, [this](double f) { publishProgress(TranscriptionPhase::transcribing, f); });
    // No result or an empty text sends the caller to the whole-recording path with the chunk state
    // cleared.
    if (!result || result->text.isEmpty()) {
        c_.chunks.reset(meetingId);
        return std::nullopt;
    }
    if (!result->complete) {
        // A transcript with a hole could pass the gate and cost the audio behind the hole.
        qCInfo(lcTranscription, "🔄 Chunk results incomplete (%ld failed, timed out: %s) — transcribing the whole recording",
               long(result->failedChunks), result->timedOut ? "yes" : "no");
        c_.chunks.reset(meetingId);
        return std::nullopt;
    }
    auto db = c_.database.databaseIfOpen();
    // Thrown into transcribe's catch, which reports it as a failure; chunk state is not reset on
    // this path.
    if (!db)
        throw DatabaseError(DatabaseError::Kind::notInitialized);
    // Stored before progress reaches finalizing, so a failed write never shows as finished.
    TranscriptionStore::replaceTranscript(*db, meetingId, result->text, result->language, result->segments);
    publishProgress(TranscriptionPhase::finalizing, 1.0);
    c_.chunks.reset(meetingId);
    return result->text;
}

void TranscriptionService::parkMeetingAwaitingModel(const QUuid& meetingId, SpeechModelAvailability availability)
{
    qCCritical(lcTranscription, "Speech model %s — parking meeting %s as needs-model (audio preserved)",
               qUtf8Printable(rawValue(availability)), id(meetingId));
    onMainBlocking([&] {
        c_.recorder.setIsTranscribing(false);
        c_.recorder.setTranscriptionProgress(0);
    });
    // Asks the speech layer for the model; meetings left in needsModel are picked up later by
    // runKick through meetingsAwaitingModel.
    c_.speech.requestModel(TranscriptionTexts::parkTrigger);
    updateMeetingStatus(meetingId, MeetingStatus::needsModel, std::nullopt);
}

void TranscriptionService::reportFailure(const QUuid& meetingId, const std::exception& error)
{
    // For example, noAudioChunks reads "No audio chunks to concatenate. Audio preserved, you can
    // retry."
    const QString message =
        kelvara::friendlyTranscriptionError(error, c_.speech.diagnosticsSummary()) + kAudioPreservedSuffix;
    onMainBlocking([&] {
        c_.recorder.setIsTranscribing(false);
        c_.recorder.setTranscriptionProgress(0);
        c_.recorder.setTranscriptionError(meetingId, message);
    });
    updateMeetingStatus(meetingId, MeetingStatus::error, message);
}

// ---- after the transcript is stored ------------------------------------------------------------

void TranscriptionService::postTranscriptionProcessing(const QUuid& meetingId, const QString& fullText,
                                                       const QString& audioDir)
{
    // Loaded once, so one run uses the same hooks throughout even if setHooks is called meanwhile.
    TranscriptionHooks& hooks = hooks_.load() ? *hooks_.load() : LoggingTranscriptionHooks::shared();
    auto db = c_.database.databaseIfOpen();

    // Empty text is an error, but the audio is not deleted; the title hook still runs, with no
    // text, when the database is open.
    if (fullText.isEmpty()) {
        if (db)
            hooks.applyTitleHierarchy(meetingId, std::nullopt, std::nullopt);
        updateMeetingStatus(meetingId, MeetingStatus::error, TranscriptionTexts::emptyTextStatus);
        onMainBlocking([&] {
            c_.recorder.setTranscriptionProgress(TranscriptionProgressModel::completed);
            c_.recorder.setIsTranscribing(false);
            c_.recorder.setTranscriptionError(meetingId, TranscriptionTexts::emptyTextLastError);
        });
        return;
    }

    const int words = countWords(fullText);
    const auto meeting = db ? TranscriptionStore::readMeeting(*db, meetingId) : std::nullopt;
    // Without a database or meeting row the audible seconds are unknown, so the strictest gate
    // rule applies.
    const auto refusal = qualityGateFailure(words, meeting ? meeting->activeAudioSeconds : std::nullopt);
    // A refused transcript stays stored but the meeting is marked error and its audio kept.
    if (refusal) {
        updateMeetingStatus(meetingId, MeetingStatus::error, *refusal);
        onMainBlocking([&] {
            c_.recorder.setTranscriptionProgress(TranscriptionProgressModel::completed);
            c_.recorder.setIsTranscribing(false);
            c_.recorder.setTranscriptionError(meetingId, *refusal);
        });
        qCCritical(lcTranscription, "⚠️ Transcript quality gate failed: %s. Audio preserved at %s",
                   qUtf8Printable(*refusal), qUtf8Printable(audioDir));
        return;
    }

    // Audio no reader could take has not been heard: it stays for a retry.
    const QStringList unread = ChunkAudio::unreadableChunks(audioDir);
    // Any chunk no reader could take keeps the whole folder.
    if (unread.isEmpty())
        deleteAudioFolder(audioDir);
    else
        qCCritical(lcTranscription, "⚠️ Keeping audio at %s: %s could not be read", qUtf8Printable(audioDir),
                   qUtf8Printable(unread.join(QStringLiteral(", "))));
    onMainBlocking([&] {
        c_.recorder.setTranscriptionProgress(TranscriptionProgressModel::completed);
        c_.recorder.setIsTranscribing(false);
    });
    // Complete is written only after the audio decision and the recorder update.
    updateMeetingStatus(meetingId, MeetingStatus::complete, std::nullopt);

    if (db) {
        // Re-read here to get the meeting's title for the notice.
        if (const auto current = TranscriptionStore::readMeeting(*db, meetingId))
            c_.notices.show(TranscriptionTexts::completionIcon, NoticeColor::systemGreen,
                            TranscriptionTexts::completionTitle,
                            QStringLiteral("Transcription ready for ") + current->title, std::nullopt, {}, 8);
    }

    const auto& tagger = TopicTaggingService::shared();
    // Tags are saved only when tagging produced JSON and the database is open; a failed save is
    // logged and does not undo completion.
    if (const auto json = TopicTaggingService::tagsToJSON(tagger.tag(fullText)); json && db) {
        try {
            TranscriptionStore::setTags(*db, meetingId, *json);
        } catch (const std::exception& e) {
            qCCritical(lcTranscription, "Failed to save topic tags: %s", qUtf8Printable(errorDescription(e)));
        }
    }

    // The title hook needs the database; the milestone check and the folder export are still
    // called without it.
    if (db)
        hooks.applyTitleHierarchy(meetingId, fullText, std::nullopt);
    showMilestoneIfNeeded();
    hooks.autoExportToFolder(meetingId, false);
}

void TranscriptionService::deleteAudioFolder(const QString& audioDir)
{
    // A missing or empty path means nothing to delete.
    if (audioDir.isEmpty() || !QFileInfo::exists(audioDir))
        return;
    // A stored path is trusted only when it really lies inside the audio folder.
    if (!AppPaths::isInside(audioDir, c_.audioRoot)) {
        qCCritical(lcTranscription, "❌ Refusing to delete audio outside %s: %s", qUtf8Printable(c_.audioRoot),
                   qUtf8Printable(audioDir));
        return;
    }
    auto attempt = [&]() -> std::optional<QString> {
        std::error_code error;
        // The error_code overload reports failure through error instead of throwing.
        std::filesystem::remove_all(std::filesystem::path(audioDir.toStdString()), error);
        if (error)
            return QString::fromStdString(error.message());
        return std::nullopt;
    };
    if (const auto first = attempt()) {
        qCCritical(lcTranscription, "⚠️ Failed to delete audio directory: %s. Retrying…", qUtf8Printable(*first));
        // A single retry after a pause; a second failure is logged and the folder is left in
        // place.
        c_.clock.sleepFor(500);
        if (const auto second = attempt())
            qCCritical(lcTranscription, "❌ Audio deletion failed after retry: %s. Path: %s", qUtf8Printable(*second),
                       qUtf8Printable(Logging::privateText(audioDir)));
    }
}

void TranscriptionService::showMilestoneIfNeeded()
{
    auto db = c_.database.databaseIfOpen();
    if (!db)
        return;
    // Counted after this meeting was marked complete, so the fifth completed meeting yields the "5
    // transcripts" notice.
    const auto milestone = milestoneFor(TranscriptionStore::completeMeetingCount(*db));
    if (!milestone)
        return;
    QPointer<NotificationPanel> notices(&c_.notices);
    onMain([notices, milestone = *milestone] {
        if (notices)
            notices->show(TranscriptionTexts::milestoneIcon, NoticeColor::systemYellow, milestone.title, milestone.body,
                      std::nullopt, {}, 10);
    });
}

// ---- meetings waiting for the speech model ------------------------------------------------------

void TranscriptionService::transcribeMeetingsAwaitingModel()
{
    {
        std::lock_guard lock(mutex_);
        ++tasks_;
    }
    startKick();
}

// Callers must already have added to tasks_; this task removes one count when runKick returns.
void TranscriptionService::startKick()
{
    runTask([this] {
        runKick();
        std::lock_guard lock(mutex_);
        --tasks_;
        idle_.notify_all();
    });
}

void TranscriptionService::runKick()
{
    auto db = c_.database.databaseIfOpen();
    if (!db)
        return;
    bool busy = false;
    {
        std::lock_guard lock(mutex_);
        busy = running_;
    }
    // A deferred kick does nothing further; the parked meetings wait for the next successful run
    // or an explicit call.
    if (busy || isRecordingNow()) {
        qCInfo(lcTranscription, "Deferring transcribe-later kick — a recording/transcription is live");
        return;
    }
    const auto parked = TranscriptionStore::meetingsAwaitingModel(*db);
    if (parked.empty())
        return;
    qCInfo(lcTranscription, "Speech model available — transcribing %ld meeting(s) that were waiting for it",
           long(parked.size()));
    // Each meeting takes and gives back the service on its own, so new requests can run between
    // parked meetings.
    for (const auto& meeting : parked) {
        // A request that took the service meanwhile runs first; the meetings still waiting follow.
        acquireWhenFree();
        if (isRecordingNow()) {
            release();
            qCInfo(lcTranscription, "Recording started mid-kick — deferring remaining parked meetings");
            return;
        }
        // Audio gone since parking: the meeting becomes an error and the loop moves on.
        if (meeting.audioDirectory.isEmpty() || !QFileInfo::exists(meeting.audioDirectory)) {
            release();
            updateMeetingStatus(meeting.id, MeetingStatus::error, TranscriptionTexts::parkedAudioGone);
            continue;
        }
        // A false claim means the meeting is no longer waiting, so it is skipped.
        if (!TranscriptionStore::claimAwaitingMeeting(*db, meeting.id)) {
            release();
            continue;
        }
        // transcribe's result is ignored here, so a kick never starts another kick.
        transcribe(Request{meeting.id, meeting.audioDirectory, TranscriptionTexts::requestedModelLabel, true});
        release();
    }
}

} // namespace kelvara
