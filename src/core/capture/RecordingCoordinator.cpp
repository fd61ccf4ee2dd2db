/*
 * The state that views and services observe is kept here, and each setter stores its value and
 * emits its signal. A start of a recording is bracketed by noteStartBegan and noteStartEnded, or
 * cut short by stopMeeting. A pause asked for during the start is queued and applied when the
 * start ends, and callbacks from whenStartEnds are told the outcome. Capture failures and
 * transcription errors share lastError; lastErrorOutlived_ and lastErrorMeetingId_ decide which
 * later event takes it away. The monitor's silence warning is mirrored through the main queue,
 * except while paused.
 */
#include "core/capture/RecordingCoordinator.h"

#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>

#include <utility>

Q_LOGGING_CATEGORY(lcRecordingCoordinator, "com.kelvara.RecordingCoordinator")

namespace kelvara {

RecordingCoordinator& RecordingCoordinator::shared()
{
    // The pause and resume callbacks reach the capture service's shared instance only when they
    // are called, not when the coordinator is built.
    static RecordingCoordinator* coordinator = new RecordingCoordinator(
        Clock::system(), &AudioLevelMonitor::shared(), [] { AudioCaptureService::shared().pauseCapture(); },
        [] { return AudioCaptureService::shared().resumeCapture(); });
    return *coordinator;
}

RecordingCoordinator::RecordingCoordinator(Clock& clock, AudioLevelMonitor* monitor, PauseCapture pause, ResumeCapture resume)
    : clock_(clock), pause_(std::move(pause)), resume_(std::move(resume))
{
    if (!monitor)
        return;
    // The monitor's current value arrives first, then every change, all through the main queue.
    QPointer<RecordingCoordinator> self(this);
    QPointer<AudioLevelMonitor> source(monitor);
    // The guarded pointers skip the first value if the coordinator or the monitor is gone before
    // the main queue runs it.
    onMain([self, source] {
        if (self && source)
            self->mirrorSilenceWarning(source->showSilenceWarning());
    });
    connect(monitor, &AudioLevelMonitor::showSilenceWarningChanged, this, &RecordingCoordinator::mirrorSilenceWarning,
            Qt::QueuedConnection);
}

void RecordingCoordinator::mirrorSilenceWarning(bool value)
{
    // A pause sets the warning false, and this keeps the monitor from raising it again until the
    // recording resumes.
    if (isPaused_)
        return;
    setShowSilenceWarning(value);
}

void RecordingCoordinator::stopMeeting()
{
    // The flag is read and cleared together. Waiters are told only after the fields are cleared,
    // so a waiter reads isRecording as false.
    const bool starting = std::exchange(startUnderWay_, false);
    pauseQueued_ = false;
    setIsRecording(false);
    setIsPaused(false);
    setRecordingStartedAt(std::nullopt);
    if (starting)
        tellStartEnded(false);
}

QString RecordingCoordinator::generateMeetingTitle() const
{
    const QDateTime local = clock_.now().toLocalTime();
    return QStringLiteral("Notes — ") + QLocale().toString(local, QStringLiteral("MMM d, h:mm AP"));
}

void RecordingCoordinator::togglePause()
{
    if (!isRecording_) {
        // A pause asked for right after Record (a shortcut, "kelvara --pause") must not be lost
        // to the seconds the devices take to come up.
        if (!startUnderWay_)
            return;
        // Each toggle flips the queued pause, so an even number of toggles leaves nothing queued.
        pauseQueued_ = !pauseQueued_;
        qCInfo(lcRecordingCoordinator) << (pauseQueued_ ? "Pause queued: the recording is still starting"
                                                        : "Queued pause withdrawn");
        return;
    }
    if (isPaused_) {
        // Without a resume callback a resume counts as having worked.
        const bool resumed = resume_ ? resume_() : true;
        setIsPaused(!resumed);
        // An error the recording outlived goes only once recording really resumes; a failed resume
        // keeps it, next to the resume's own report.
        if (resumed && lastErrorOutlived_)
            setLastError(std::nullopt);
        return;
    }
    // Taken away before the pause, so that the pause's own failure stays, whenever it comes.
    if (lastErrorOutlived_)
        setLastError(std::nullopt);
    if (pause_)
        pause_();
    setIsPaused(true);
    setShowSilenceWarning(false);
}

void RecordingCoordinator::noteStartBegan()
{
    startUnderWay_ = true;
    pauseQueued_ = false;
}

void RecordingCoordinator::noteStartEnded(bool started)
{
    // Both flags are cleared before togglePause, which then acts on the running recording instead
    // of queuing again.
    const bool queued = pauseQueued_;
    startUnderWay_ = false;
    pauseQueued_ = false;
    // An already paused recording drops the queued pause, since toggling would resume it.
    if (queued && (!started || !isRecording_ || isPaused_)) {
        qCInfo(lcRecordingCoordinator) << "Queued pause dropped: the recording did not start";
    } else if (queued) {
        qCInfo(lcRecordingCoordinator) << "Pausing as asked while the recording started";
        togglePause();
    }
    // Waiters are told after a queued pause is applied, so they already see the paused state.
    tellStartEnded(started);
}

void RecordingCoordinator::whenStartEnds(std::function<void(bool started)> done)
{
    if (!startUnderWay_) {
        // With no start under way, done runs at once, on the calling thread.
        done(isRecording_);
        return;
    }
    startWaiters_.push_back(std::move(done));
}

void RecordingCoordinator::tellStartEnded(bool started)
{
    // A waiter may start or stop a recording itself: it waits for that one anew.
    for (auto& done : std::exchange(startWaiters_, {}))
        done(started);
}

void RecordingCoordinator::noteCaptureFailure(const QString& message, bool captureStillRunning)
{
    setLastError(message);
    // Set after setLastError, which always resets this flag to false.
    lastErrorOutlived_ = captureStillRunning;
    if (captureStillRunning)
        return;
    // isPaused is left as it was; stopMeeting is what clears it.
    setIsRecording(false);
    setRecordingStartedAt(std::nullopt);
}

void RecordingCoordinator::setIsRecording(bool value)
{
    isRecording_ = value;
    emit isRecordingChanged(value);
}

void RecordingCoordinator::setIsPaused(bool value)
{
    isPaused_ = value;
    emit isPausedChanged(value);
}

void RecordingCoordinator::setRecordingStartedAt(std::optional<QDateTime> value)
{
    recordingStartedAt_ = std::move(value);
    emit recordingStartedAtChanged();
}

void RecordingCoordinator::setLastError(std::optional<QString> value)
{
    lastError_ = std::move(value);
    // Any new error, or a clear, forgets which meeting the old one was about and whether a
    // recording outlived it.
    lastErrorMeetingId_.reset();
    lastErrorOutlived_ = false;
    emit lastErrorChanged();
}

void RecordingCoordinator::setTranscriptionError(const QUuid& meetingId, const QString& message)
{
    // The error is only logged here and is not stored for later.
    if (isRecording_ || startUnderWay_) {
        qCInfo(lcRecordingCoordinator).noquote() << "Not shown over the recording that started since:" << message;
        return;
    }
    setLastError(message);
    // Set after setLastError, which resets the id.
    lastErrorMeetingId_ = meetingId;
}

void RecordingCoordinator::meetingDeleted(const QUuid& meetingId)
{
    // An optional that holds no id never equals meetingId, so an error about no meeting stays.
    if (lastErrorMeetingId_ == meetingId)
        setLastError(std::nullopt);
}

void RecordingCoordinator::setIsTranscribing(bool value)
{
    isTranscribing_ = value;
    emit isTranscribingChanged(value);
}

void RecordingCoordinator::setTranscriptionProgress(double value)
{
    transcriptionProgress_ = value;
    emit transcriptionProgressChanged(value);
}

void RecordingCoordinator::setTranscriptionPhase(TranscriptionPhase value)
{
    transcriptionPhase_ = value;
    // The label property reads the phase, so it is notified through this signal too.
    emit transcriptionPhaseChanged();
}

void RecordingCoordinator::setTranscribingMeetingId(std::optional<QUuid> value)
{
    transcribingMeetingId_ = std::move(value);
    emit transcribingMeetingIdChanged();
}

void RecordingCoordinator::setSummaryError(std::optional<QString> value)
{
    summaryError_ = std::move(value);
    emit summaryErrorChanged();
}

void RecordingCoordinator::setShowSilenceWarning(bool value)
{
    showSilenceWarning_ = value;
    emit showSilenceWarningChanged(value);
}

} // namespace kelvara
