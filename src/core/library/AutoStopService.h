#pragma once

#include "core/common/Clock.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class AppEvents;
class MeetingEndPanel;
class NotificationPanel;

// Watches a running recording for silence: two minutes without any sound, or five minutes after
// sound was heard, raise the countdown panel asking whether the meeting has ended. Keep (or no
// answer within 30 s) lets the recording go on; Stop ends the meeting, shows a notice and switches
// the popover to the Records tab. Main thread only.
class AutoStopService {
public:
    struct Collaborators {
        Clock& clock;
        MeetingEndPanel& panel;
        NotificationPanel& notices;
        AppEvents& events;
        // The recording state and the level monitor's readings.
        std::function<bool()> isRecording;
        std::function<bool()> isPaused;
        std::function<double()> silenceDurationSeconds;
        std::function<float()> effectivePowerLevel; // dB; -inf for digital silence
        // The meeting service's stop (which in turn ends this watch).
        std::function<void()> stopActiveMeeting;
    };

    static AutoStopService& shared();
    explicit AutoStopService(Collaborators collaborators);
    ~AutoStopService();

    // Starts the 10-second check afresh for a recording that has just started.
    void startMonitoring();
    // Ends the check and forgets the recording's prompt state.
    void stopMonitoring();
    // The Keep answer: no further before-sound prompt in this recording; after sound, the next
    // prompt needs sound again and then another 300 s of silence.
    void cancelAutoStop();
    // The Stop answer: ends the meeting, shows "Recording stopped", posts switchToNotesTab.
    void stopNow();
    // The notification actions "AUTO_STOP_KEEP" and "AUTO_STOP_NOW"; any other is ignored.
    void handleNotificationResponse(const QString& actionIdentifier);

    static constexpr double initialSilenceThreshold = 120;
    static constexpr double postActivitySilenceThreshold = 300;
    static constexpr double gracePeriodSeconds = 30;
    // A level at or below this is silence.
    static constexpr float silenceLevelDb = -60.0f;

    // State for views and tests.
    bool isMonitoring() const { return silenceCheckTimer_.has_value(); }
    bool hasPromptedThisSession() const { return hasPromptedThisSession_; }
    bool hasSeenAudio() const { return hasSeenAudio_; }
    bool initialPromptDismissed() const { return initialPromptDismissed_; }

    // The panel's reason line for a threshold: "No audio for 2 minutes".
    static QString reasonText(double threshold);

private:
    void checkSilence();
    void promptUser(double threshold);
    void performAutoStop();
    void dropGraceTimer();
    // Takes down a prompt still shown when its recording's watch ends.
    void withdrawPrompt();

    Collaborators c_;
    std::optional<TimerId> silenceCheckTimer_;
    std::optional<TimerId> graceTimer_;
    bool hasPromptedThisSession_ = false;
    bool hasSeenAudio_ = false;
    bool initialPromptDismissed_ = false;
    qint64 promptedAtMs_ = 0;
    // The countdown panel is shared with call detection: only this prompt's countdown is taken down.
    quint64 panelToken_ = 0;
    // One per watched recording: a prompt's answers count only for the recording it asked about.
    quint64 session_ = 0;
    // Callbacks hold this weakly: a Keep or Stop arriving after the service is gone does nothing.
    std::shared_ptr<AutoStopService*> self_;
};

} // namespace kelvara
