#include "core/capture/RecordingCoordinator.h"

#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"

#include <QLocale>
#include <QPointer>

namespace kelvara {

RecordingCoordinator& RecordingCoordinator::shared()
{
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
    onMain([self, source] {
        if (self && source)
            self->mirrorSilenceWarning(source->showSilenceWarning());
    });
    connect(monitor, &AudioLevelMonitor::showSilenceWarningChanged, this, &RecordingCoordinator::mirrorSilenceWarning,
            Qt::QueuedConnection);
}

void RecordingCoordinator::mirrorSilenceWarning(bool value)
{
    if (isPaused_)
        return;
    setShowSilenceWarning(value);
}

void RecordingCoordinator::stopMeeting()
{
    setIsRecording(false);
    setIsPaused(false);
    setRecordingStartedAt(std::nullopt);
}

QString RecordingCoordinator::generateMeetingTitle() const
{
    const QDateTime local = clock_.now().toLocalTime();
    return QStringLiteral("Notes — ") + QLocale().toString(local, QStringLiteral("MMM d, h:mm AP"));
}

void RecordingCoordinator::togglePause()
{
    if (!isRecording_)
        return;
    if (isPaused_) {
        const bool resumed = resume_ ? resume_() : true;
        setIsPaused(!resumed);
        return;
    }
    if (pause_)
        pause_();
    setIsPaused(true);
    setShowSilenceWarning(false);
}

void RecordingCoordinator::noteCaptureFailure(const QString& message, bool captureStillRunning)
{
    setLastError(message);
    if (captureStillRunning)
        return;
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
    emit lastErrorChanged();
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
