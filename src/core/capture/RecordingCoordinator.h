#pragma once

#include "core/capture/TranscriptionPhase.h"

#include <QDateTime>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class AudioLevelMonitor;
class Clock;

// The one observable recording and transcription state. Main thread only: every read and write
// happens there; services elsewhere hop to the main thread. Every assignment announces a change,
// even of an equal value.
class RecordingCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isPaused READ isPaused WRITE setIsPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QDateTime recordingStartedAt READ recordingStartedAtValue NOTIFY recordingStartedAtChanged)
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing WRITE setIsTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(double transcriptionProgress READ transcriptionProgress WRITE setTranscriptionProgress NOTIFY transcriptionProgressChanged)
    Q_PROPERTY(QString transcriptionPhaseLabel READ transcriptionPhaseLabel NOTIFY transcriptionPhaseChanged)
    Q_PROPERTY(QUuid transcribingMeetingId READ transcribingMeetingIdValue NOTIFY transcribingMeetingIdChanged)
    Q_PROPERTY(bool showSilenceWarning READ showSilenceWarning NOTIFY showSilenceWarningChanged)
    Q_PROPERTY(bool isGeneratingSummary READ isGeneratingSummary NOTIFY isGeneratingSummaryChanged)
    Q_PROPERTY(QUuid generatingMeetingId READ generatingMeetingIdValue NOTIFY generatingMeetingIdChanged)
    Q_PROPERTY(QString summaryError READ summaryErrorText NOTIFY summaryErrorChanged)
public:
    using PauseCapture = std::function<void()>;
    // Resumes the capture; true when it records again (false: it stayed paused and reported why).
    using ResumeCapture = std::function<bool()>;

    static RecordingCoordinator& shared();
    // monitor: whose silence warning is mirrored (may be null in tests that do not need it).
    RecordingCoordinator(Clock& clock, AudioLevelMonitor* monitor, PauseCapture pause, ResumeCapture resume);

    // Clears the recording fields (isRecording, isPaused, recordingStartedAt, in that order).
    void stopMeeting();
    // "Notes — " + the current date and time as "MMM d, h:mm a" in the user's locale and zone.
    QString generateMeetingTitle() const;
    // Pauses or resumes the running recording. The flags follow what the capture really did: a
    // resume that fails leaves the state paused (the error arrives through the capture's
    // delegate). A pause, or a resume that works, takes away the error of a capture failure the
    // recording outlived (the pause's own failure, if any, then shows). While a start is under way
    // (noteStartBegan) the pause is queued, and a second toggle withdraws it; otherwise nothing
    // happens while no recording runs.
    void togglePause();
    // The meeting library's start of a recording has begun; it ends with noteStartEnded, or with
    // stopMeeting. started: the recording runs now, and a pause queued meanwhile is applied;
    // otherwise it is dropped.
    void noteStartBegan();
    void noteStartEnded(bool started);
    bool isPauseQueued() const { return pauseQueued_; }
    bool isStartUnderWay() const { return startUnderWay_; }
    // Tells done whether the start under way left the recording running, once it has ended (a
    // stop ends it unstarted); with no start under way, at once, whether a recording runs.
    void whenStartEnds(std::function<void(bool started)> done);
    // The meeting library's reaction to a capture failure: shows message as lastError, and clears
    // the recording fields only when the capture has really ended. While it goes on, the next pause
    // or resume that works takes the message away.
    void noteCaptureFailure(const QString& message, bool captureStillRunning);

    bool isRecording() const { return isRecording_; }
    bool isPaused() const { return isPaused_; }
    std::optional<QDateTime> recordingStartedAt() const { return recordingStartedAt_; }
    std::optional<QString> lastError() const { return lastError_; }
    bool isTranscribing() const { return isTranscribing_; }
    double transcriptionProgress() const { return transcriptionProgress_; }
    TranscriptionPhase transcriptionPhase() const { return transcriptionPhase_; }
    std::optional<QUuid> transcribingMeetingId() const { return transcribingMeetingId_; }
    bool showSilenceWarning() const { return showSilenceWarning_; }
    bool isGeneratingSummary() const { return isGeneratingSummary_; }
    std::optional<QUuid> generatingMeetingId() const { return generatingMeetingId_; }
    std::optional<QString> summaryError() const { return summaryError_; }

    void setIsRecording(bool value);
    void setIsPaused(bool value);
    void setRecordingStartedAt(std::optional<QDateTime> value);
    void setLastError(std::optional<QString> value);
    // A transcription's outcome for meetingId as lastError. Not shown while a later recording runs
    // or starts: that start cleared what came before it, and the text would read as about the new
    // recording (the meeting's own row keeps it).
    void setTranscriptionError(const QUuid& meetingId, const QString& message);
    // The meeting is gone: an error about its transcription has nothing left to retry and goes.
    void meetingDeleted(const QUuid& meetingId);
    void setIsTranscribing(bool value);
    void setTranscriptionProgress(double value);
    void setTranscriptionPhase(TranscriptionPhase value);
    void setTranscribingMeetingId(std::optional<QUuid> value);
    void setSummaryError(std::optional<QString> value);

    // Property forms of the optional fields: an invalid date, a null text or a null id for none.
    QDateTime recordingStartedAtValue() const { return recordingStartedAt_.value_or(QDateTime()); }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    QString transcriptionPhaseLabel() const { return label(transcriptionPhase_); }
    QUuid transcribingMeetingIdValue() const { return transcribingMeetingId_.value_or(QUuid()); }
    QUuid generatingMeetingIdValue() const { return generatingMeetingId_.value_or(QUuid()); }
    QString summaryErrorText() const { return summaryError_.value_or(QString()); }

signals:
    void isRecordingChanged(bool value);
    void isPausedChanged(bool value);
    void recordingStartedAtChanged();
    void lastErrorChanged();
    void isTranscribingChanged(bool value);
    void transcriptionProgressChanged(double value);
    void transcriptionPhaseChanged();
    void transcribingMeetingIdChanged();
    void showSilenceWarningChanged(bool value);
    void isGeneratingSummaryChanged(bool value);
    void generatingMeetingIdChanged();
    void summaryErrorChanged();

private:
    void mirrorSilenceWarning(bool value);
    void setShowSilenceWarning(bool value);
    void tellStartEnded(bool started);

    Clock& clock_;
    PauseCapture pause_;
    ResumeCapture resume_;
    bool isRecording_ = false;
    bool startUnderWay_ = false;
    bool pauseQueued_ = false;
    std::vector<std::function<void(bool started)>> startWaiters_;
    bool isPaused_ = false;
    std::optional<QDateTime> recordingStartedAt_;
    std::optional<QString> lastError_;
    std::optional<QUuid> lastErrorMeetingId_; // the meeting lastError is about, when it is about one
    bool lastErrorOutlived_ = false;           // lastError is of a capture failure the recording outlived
    bool isTranscribing_ = false;
    double transcriptionProgress_ = 0;
    TranscriptionPhase transcriptionPhase_ = TranscriptionPhase::preparing;
    std::optional<QUuid> transcribingMeetingId_;
    bool showSilenceWarning_ = false;
    bool isGeneratingSummary_ = false;
    std::optional<QUuid> generatingMeetingId_;
    std::optional<QString> summaryError_;
};

} // namespace kelvara
