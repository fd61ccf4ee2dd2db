/*
 * Runs the dictation session life cycle on the main thread. begin checks the settings, the
 * permission and any meeting recording, then starts the capture. finish stops the capture,
 * transcribes the recording on the task pool, passes the segments through the cleanup pipeline and
 * delivers the text through finalText and onFinalText. activeSession_ holds the one session;
 * startup_ holds a capture start still in flight, along with finishes that arrived before it
 * completed. Every asynchronous step checks isCurrent(id) when it returns, so after a cancel or a
 * newer session, a late result becomes noActiveSession and its recording is deleted.
 */
#include "core/dictation/DictationService.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/dictation/DictationAudioCaptureService.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/DictationTranscriber.h"
#include "core/llm/SummarizationService.h"
#include "core/store/DatabaseManager.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

namespace kelvara {

Q_LOGGING_CATEGORY(lcDictation, "com.kelvara.DictationService")

namespace {
// Converts seconds to rounded milliseconds for the log: 0.8 gives 800, and 0.0004 gives 0.
qint64 wholeMs(double seconds) { return qint64(std::llround(seconds * 1000.0)); }
} // namespace

DictationService& DictationService::shared()
{
    // Created on first use and never deleted here. The cleanup model is null while no database is
    // open, which leaves segments uncleaned; each segment gets 0.8 s.
    static auto* service = new DictationService(
        DictationAudioCaptureService::shared(), std::make_shared<DictationTranscriber>(),
        [] { return DictationSettingsStore::standard().load(); },
        [] { return AccessibilityPermissionService::shared().currentPermissionContract(); },
        [] { return RecordingCoordinator::shared().isRecording(); },
        []() -> std::shared_ptr<LanguageModel> {
            const auto database = DatabaseManager::shared().databaseIfOpen();
            if (!database)
                return nullptr;
            return SummarizationService::configuredLanguageModel(*database);
        },
        0.8);
    return *service;
}

DictationService::DictationService(DictationAudioCapturing& audioCapture, std::shared_ptr<DictationTranscribing> transcriber,
                                   SettingsProvider settingsProvider, PermissionProvider permissionProvider,
                                   MeetingRecordingProvider meetingRecordingProvider,
                                   DictationCleanupPipeline::ModelProvider cleanupModelProvider, double cleanupChunkBudget,
                                   FileRemover fileRemover, Clock& clock, QObject* parent)
    : QObject(parent),
      audioCapture_(audioCapture),
      transcriber_(std::move(transcriber)),
      settingsProvider_(std::move(settingsProvider)),
      permissionProvider_(std::move(permissionProvider)),
      meetingRecordingProvider_(std::move(meetingRecordingProvider)),
      fileRemover_(fileRemover ? std::move(fileRemover) : FileRemover([](const QString& path) { QFile::remove(path); })),
      cleanupPipeline_(std::make_unique<DictationCleanupPipeline>(std::move(cleanupModelProvider), cleanupChunkBudget, 180, clock))
{
}

DictationService::~DictationService() = default;

template <class T>
void DictationService::complete(const std::function<void(SessionResult<T>)>& done, SessionResult<T> result)
{
    // Callers may pass no completion; that is accepted and ignored.
    if (!done)
        return;
    // An exception from the caller's completion is logged, not propagated, so the state changes
    // and waiters that follow a completion still run.
    try {
        done(std::move(result));
    } catch (const std::exception& error) {
        qCCritical(lcDictation, "Dictation completion threw: %s", error.what());
    } catch (...) {
        qCCritical(lcDictation, "Dictation completion threw");
    }
}

template <class T>
void DictationService::completeLater(const std::function<void(SessionResult<T>)>& done, SessionResult<T> result)
{
    // The completion is deferred to a later main-thread turn and dropped if the service is
    // destroyed first, which QPointer tracks.
    QPointer<DictationService> self(this);
    onMain([self, done, result] {
        if (self)
            self->complete(done, result);
    });
}

bool DictationService::hoppedToMain(std::function<void()> fn)
{
    // On the main thread the caller proceeds inline; elsewhere the same call is re-posted to the
    // main thread, and the caller must return at once, as every public entry point here does.
    if (isMainThread())
        return false;
    QPointer<DictationService> self(this);
    onMain([self, fn] {
        if (self)
            fn();
    });
    return true;
}

void DictationService::beginHoldToTalk(UuidCompletion done) { begin(DictationSessionMode::holdToTalk, std::move(done)); }
void DictationService::startToggleDictation(UuidCompletion done) { begin(DictationSessionMode::toggle, std::move(done)); }
void DictationService::releaseHoldToTalk(TextCompletion done) { finish(DictationSessionMode::holdToTalk, std::move(done)); }
void DictationService::stopToggleDictation(TextCompletion done) { finish(DictationSessionMode::toggle, std::move(done)); }

std::optional<DictationRefusalReason> DictationService::refusalReason(const DictationServiceError& error)
{
    switch (error.kind()) {
    case DictationServiceError::Kind::disabled: return DictationRefusalReason::disabled;
    case DictationServiceError::Kind::accessibilityPermissionMissing: return DictationRefusalReason::accessibilityPermissionMissing;
    case DictationServiceError::Kind::meetingRecordingActive: return DictationRefusalReason::meetingRecordingActive;
    default: return std::nullopt;
    }
}

void DictationService::begin(DictationSessionMode mode, UuidCompletion done)
{
    if (hoppedToMain([this, mode, done] { begin(mode, done); }))
        return;
    // A second begin is refused without touching the running session's state.
    if (activeSession_) {
        setLastError(DictationServiceError::alreadyListening().description());
        completeLater<QUuid>(done, DictationServiceError::alreadyListening());
        return;
    }
    if (const auto refusal = validateCanStart()) {
        failStart(*refusal, done);
        return;
    }
    // Warming starts before the capture so the model can load while the microphone starts; it is
    // not waited for.
    prewarmCleanupPipeline();

    const QUuid id = QUuid::createUuid();
    setState(DictationState::listening);
    setActiveMode(mode);
    setLastError(std::nullopt);
    setLastRefusalReason(std::nullopt);
    // The session is held before the capture call, so a begin arriving meanwhile is refused and a
    // finish can find it.
    activeSession_ = ActiveSession{id, mode};

    // startup_ marks the start as in flight; a finish that arrives before it completes waits in
    // its waiters.
    startup_ = Startup{id, {}};
    QPointer<DictationService> self(this);
    audioCapture_.startSession(id, [self, id, done](std::optional<DictationServiceError> error) {
        if (self)
            self->startDidComplete(id, error, done);
    });
}

std::optional<DictationServiceError> DictationService::validateCanStart() const
{
    // The checks run in this order, so when several hold, disabled wins over a missing permission,
    // which wins over a meeting recording.
    const DictationSettings settings = settingsProvider_();
    if (!settings.isEnabled)
        return DictationServiceError::disabled();
    if (!permissionProvider_().canStartDictation())
        return DictationServiceError::accessibilityPermissionMissing();
    if (meetingRecordingProvider_())
        return DictationServiceError::meetingRecordingActive();
    return std::nullopt;
}

void DictationService::prewarmCleanupPipeline()
{
    const DictationCleanupAggressiveness level = settingsProvider_().cleanupAggressiveness;
    if (level != DictationCleanupAggressiveness::off)
        cleanupPipeline_->prewarm(level); // not waited for
}

void DictationService::startDidComplete(const QUuid& id, const std::optional<DictationServiceError>& error, const UuidCompletion& done)
{
    std::vector<std::function<void()>> waiters;
    // Waiters are taken only for this start; after a cancel, startup_ is either gone or belongs to
    // a newer start.
    if (startup_ && startup_->id == id) {
        waiters = std::move(startup_->waiters);
        startup_.reset();
    }
    if (!isCurrent(id)) {
        // Cancelled, or cancelled and replaced, while the capture started. A replacement keeps its
        // state, fields and capture.
        if (!activeSession_) {
            // The capture reported success for a session that no longer exists, so it is
            // cancelled.
            if (!error)
                audioCapture_.cancelSession();
            // With no session left, the start is reported with noActiveSession and the state
            // becomes failed.
            failStart(DictationServiceError::noActiveSession(), done);
        } else {
            qCCritical(lcDictation, "Dictation session failed to start");
            // A newer session owns the state and the capture, so only this caller hears of the
            // failure.
            complete<QUuid>(done, DictationServiceError::noActiveSession());
        }
    } else if (error) {
        failStart(*error, done);
    } else {
        complete<QUuid>(done, id);
    }
    // Finishes queued behind the start run only after its completion, in the order they were
    // queued.
    for (auto& waiter : waiters)
        waiter();
}

void DictationService::failStart(const DictationServiceError& error, const UuidCompletion& done)
{
    activeSession_.reset();
    setActiveMode(std::nullopt);
    const auto reason = refusalReason(error);
    // For example, disabled gives refused with reason disabled; microphoneUnavailable gives failed
    // with no reason.
    setState(reason ? DictationState::refused : DictationState::failed);
    setLastRefusalReason(reason);
    setLastError(error.description());
    qCCritical(lcDictation, "Dictation session failed to start");
    completeLater<QUuid>(done, error);
}

void DictationService::finish(DictationSessionMode expectedMode, TextCompletion done)
{
    if (hoppedToMain([this, expectedMode, done] { finish(expectedMode, done); }))
        return;
    // A session that another finish is already ending counts as gone for this one.
    if (!activeSession_ || activeSession_->finishing) {
        setLastError(DictationServiceError::noActiveSession().description());
        completeLater<QString>(done, DictationServiceError::noActiveSession());
        return;
    }
    // A copy, because the session may be reset before a deferred stop runs.
    const ActiveSession session = *activeSession_;
    // A stop of the wrong mode is reported but leaves the session running, so the right stop can
    // still end it.
    if (session.mode != expectedMode) {
        const auto error = DictationServiceError::mismatchedStop(session.mode, expectedMode);
        setLastError(error.description());
        completeLater<QString>(done, error);
        return;
    }
    // Set before any asynchronous step, so a second finish is refused.
    activeSession_->finishing = true;
    // The capture start for this session is still in flight, so the stop waits for
    // startDidComplete or a cancel to run it.
    if (startup_ && startup_->id == session.id) {
        QPointer<DictationService> self(this);
        startup_->waiters.push_back([self, session, done] {
            if (!self)
                return;
            if (!self->isCurrent(session.id)) {
                // The start publishes its own failure.
                self->setLastError(DictationServiceError::noActiveSession().description());
                self->complete<QString>(done, DictationServiceError::noActiveSession());
                return;
            }
            self->stopAndTranscribe(session.id, session.mode, done);
        });
        return;
    }
    stopAndTranscribe(session.id, session.mode, done);
}

void DictationService::stopAndTranscribe(const QUuid& id, DictationSessionMode mode, TextCompletion done)
{
    // The state moves to transcribing as soon as the stop is requested, before the file is
    // complete.
    setState(DictationState::transcribing);
    QPointer<DictationService> self(this);
    audioCapture_.stopSession(id, [self, id, mode, done](SessionResult<DictationAudioRecording> recording) {
        if (!self)
            return;
        if (!self->isCurrent(id)) {
            // Cancelled while the capture stopped: nothing of it is transcribed or inserted.
            if (recording.ok())
                self->removeRecording(recording.value().url);
            self->complete<QString>(done, DictationServiceError::noActiveSession());
            return;
        }
        // Any stop failure is reported as microphoneUnavailable, whatever error the capture gave.
        if (!recording.ok()) {
            self->activeSession_.reset();
            self->setActiveMode(std::nullopt);
            self->setState(DictationState::failed);
            self->setLastError(DictationServiceError::microphoneUnavailable().description());
            qCCritical(lcDictation, "Dictation audio endpoint failed");
            self->complete<QString>(done, DictationServiceError::microphoneUnavailable());
            return;
        }
        const QString path = recording.value().url;
        std::shared_ptr<DictationTranscribing> transcriber = self->transcriber_;
        // Transcription runs on the task pool, and a throw counts as a failed transcription.
        runTask([self, transcriber, id, mode, path, done] {
            std::optional<QStringList> segments;
            try {
                segments = transcriber->transcribeDictationSegments(path);
            } catch (...) {
                segments.reset();
            }
            // If the service is gone, the recording is deleted directly with QFile::remove, since
            // fileRemover_ went with it.
            onMain([self, id, mode, path, segments, done] {
                if (self)
                    self->transcribed(id, mode, path, segments, done);
                else
                    QFile::remove(path);
            });
        });
    });
}

void DictationService::transcribed(const QUuid& id, DictationSessionMode mode, const QString& path,
                                   const std::optional<QStringList>& segments, const TextCompletion& done)
{
    // The session was cancelled or replaced during transcription, so the text is discarded along
    // with the file.
    if (!isCurrent(id)) {
        removeRecording(path);
        complete<QString>(done, DictationServiceError::noActiveSession());
        return;
    }
    if (!segments) {
        removeRecording(path);
        activeSession_.reset();
        setActiveMode(std::nullopt);
        setState(DictationState::failed);
        setLastError(DictationServiceError::transcriptionFailed().description());
        qCCritical(lcDictation, "Dictation transcription failed");
        complete<QString>(done, DictationServiceError::transcriptionFailed());
        return;
    }
    QStringList texts;
    for (const QString& segment : *segments) {
        const QString trimmed = segment.trimmed();
        if (!trimmed.isEmpty())
            texts.append(trimmed);
    }
    // Only blank segments: the session ends as idle and the caller gets an empty string, not an
    // error.
    if (texts.isEmpty()) {
        removeRecording(path);
        endSession();
        qCInfo(lcDictation, "Dictation produced no speech; nothing inserted");
        complete<QString>(done, QString());
        return;
    }
    // The level is read again here, so it follows the settings at stop time rather than the ones
    // the warm-up used.
    const DictationCleanupAggressiveness level = settingsProvider_().cleanupAggressiveness;
    QPointer<DictationService> self(this);
    cleanupPipeline_->cleanup(texts, level, [self, id, mode, path, level, done](DictationCleanupOutcome outcome) {
        if (self)
            self->cleanedUp(id, mode, path, level, outcome, done);
        else
            QFile::remove(path);
    });
}

void DictationService::cleanedUp(const QUuid& id, DictationSessionMode mode, const QString& path,
                                 DictationCleanupAggressiveness level, const DictationCleanupOutcome& outcome,
                                 const TextCompletion& done)
{
    // The recording is not needed once segments exist, so it is deleted before the check for
    // whether the session is still current.
    removeRecording(path);
    if (!isCurrent(id)) {
        complete<QString>(done, DictationServiceError::noActiveSession());
        return;
    }
    // At level off the pipeline only joined the text, so there are no figures worth logging.
    if (level != DictationCleanupAggressiveness::off)
        logCleanupOutcome(outcome);

    try {
        // The signal and the handler run inside try blocks, so a throwing listener cannot leave
        // the session open.
        emit finalText(DictationResult{id, mode, outcome.text});
    } catch (...) {
        qCCritical(lcDictation, "A final-text listener threw");
    }
    setState(DictationState::inserting);
    if (onFinalText) {
        try {
            onFinalText(outcome.text);
        } catch (...) {
            qCCritical(lcDictation, "The final-text handler threw");
        }
    }
    // A listener or handler may have cancelled this session and begun another; only a session
    // still current is ended, so a newer one survives.
    if (isCurrent(id))
        endSession();
    // The caller gets the text even if a listener cancelled the session meanwhile.
    complete<QString>(done, outcome.text);
}

void DictationService::endSession()
{
    activeSession_.reset();
    setActiveMode(std::nullopt);
    setLastError(std::nullopt);
    setLastRefusalReason(std::nullopt);
    setState(DictationState::idle);
}

void DictationService::logCleanupOutcome(const DictationCleanupOutcome& outcome)
{
    // For example, latencies of 0.31 and 0.79 s log max chunk 790ms; with no warm-up figure, the
    // warm-up logs 0ms.
    double maxLatency = 0;
    for (double latency : outcome.chunkLatencies)
        maxLatency = std::max(maxLatency, latency);
    qCInfo(lcDictation, "Cleanup: %ld/%ld segments cleaned (warmup %ldms, reused warm session: %s, max chunk %ldms)",
           long(outcome.cleanedChunkCount), long(outcome.totalChunkCount), long(wholeMs(outcome.warmupDuration.value_or(0))),
           outcome.reusedWarmSession ? "true" : "false", long(wholeMs(maxLatency)));
    for (size_t i = 0; i < outcome.chunkLatencies.size(); ++i)
        qCDebug(lcDictation, "Cleanup chunk %ld: %ldms", long(i), long(wholeMs(outcome.chunkLatencies[i])));
}

void DictationService::removeRecording(const QString& path)
{
    // An empty path names no file, so nothing is removed.
    if (!path.isEmpty())
        fileRemover_(path);
}

void DictationService::cancelActiveSession()
{
    if (hoppedToMain([this] { cancelActiveSession(); }))
        return;
    // A finish waiting for the start resumes and finds its session gone.
    if (startup_) {
        // Queued finishes are posted rather than called inline, so they run after this cancel has
        // cleared the session, and each reports noActiveSession.
        auto waiters = std::move(startup_->waiters);
        startup_.reset();
        for (auto& waiter : waiters)
            onMain(waiter);
    }
    // Also called when no session exists; the capture releases its session at once.
    audioCapture_.cancelSession();
    activeSession_.reset();
    setActiveMode(std::nullopt);
    setLastError(std::nullopt);
    setLastRefusalReason(std::nullopt);
    setState(DictationState::idle);
}

void DictationService::terminationCleanup()
{
    // Cancelling first releases the held capture session, since the sweep removes nothing while
    // one is held.
    cancelActiveSession();
    // Only the production capture has a folder to sweep; other DictationAudioCapturing
    // implementations are left alone.
    if (auto* production = dynamic_cast<DictationAudioCaptureService*>(&audioCapture_))
        production->sweepStaleRecordings();
}

void DictationService::setState(DictationState value)
{
    // The setters signal only on a change, so listeners never see repeated notifications.
    if (state_ == value)
        return;
    state_ = value;
    emit stateChanged();
}

void DictationService::setActiveMode(std::optional<DictationSessionMode> value)
{
    if (activeMode_ == value)
        return;
    activeMode_ = value;
    emit activeModeChanged();
}

void DictationService::setLastError(std::optional<QString> value)
{
    if (lastError_ == value)
        return;
    lastError_ = std::move(value);
    emit lastErrorChanged();
}

void DictationService::setLastRefusalReason(std::optional<DictationRefusalReason> value)
{
    if (lastRefusalReason_ == value)
        return;
    lastRefusalReason_ = value;
    emit lastRefusalReasonChanged();
}

} // namespace kelvara
