#pragma once

#include "core/detection/MeetingSessionTracker.h"
#include "core/detection/NotificationResponse.h"
#include "core/detection/RunningApplications.h"
#include "core/library/MeetingDetectionHooks.h"
#include "platform/desktop/FrontApplicationMonitor.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class AppEvents;
class BrowserTabReader;
class Clock;
class DefaultsStore;
class MeetingAlertPanel;
class MeetingEndPanel;
class MicrophoneActivity;
struct MicrophoneActivitySnapshot;
class NotificationPanel;

// Notices that the user joined a call (the microphone in use by a meeting application that was
// recently in front, or where the front cannot be known the one that began using it last, or a
// web-meeting tab), offers to record it, follows it until it ends, stops
// the recording after a countdown when the call ends, and points out a missed call. Without a
// sound server nobody's microphone use is known, and nothing is concluded from it. All state
// lives on the main thread; only browser tab reads run on the task pool.
class MeetingDetector : public QObject, public CallEndCountdown {
    Q_OBJECT
    Q_PROPERTY(QString detectedMeetingApp READ detectedMeetingAppText NOTIFY detectedMeetingAppChanged)
    Q_PROPERTY(bool autoRecordEnabled READ autoRecordEnabled WRITE setAutoRecordEnabled NOTIFY autoRecordEnabledChanged)
public:
    enum class StopTriggerSource { deviceMic, appCapture, appQuit };

    struct Collaborators {
        Clock& clock;
        DefaultsStore& defaults;
        MicrophoneActivity& microphone;
        RunningApplications& apps;
        FrontApplicationMonitor& front;
        BrowserTabReader& tabs;
        MeetingEndPanel& endPanel;
        NotificationPanel& notices;
        AppEvents& events;
        MeetingAlertPanel& alertPanel;
        std::function<bool()> isRecording;
        std::function<bool()> isPaused;
        // Whether the front tab of this browser may be read (the user's consent).
        std::function<bool(const QString& bundleID)> mayReadTabs;
        std::function<QStringList()> neverAskList;
        std::function<void()> stopActiveMeeting;
        std::function<void(const std::optional<QString>& title)> startMeeting;
        std::function<std::vector<std::pair<QDateTime, std::optional<QDateTime>>>(const QDateTime&, const QDateTime&)>
            recordingWindows;
        std::function<std::optional<QString>()> calendarTitle;
        std::function<void()> copyConsentNotice;
        // The recording's microphone waits for a sound server to answer again.
        std::function<bool()> isWaitingForSoundServer;
    };

    static inline const QString autoRecordKey = QStringLiteral("meetingDetector.autoRecord");
    static constexpr double stopGracePeriodSeconds = 15.0;
    static constexpr double startDebounceSeconds = 3.0;
    static constexpr double capturePollIntervalSeconds = 5.0;
    static constexpr double foregroundRecencySeconds = 120.0;
    static constexpr double browserCheckTimeoutSeconds = 3.0;
    // The microphone idle during a recording for this long, with a sound server answering, before
    // the countdown: a recorded stream moved to another source, or brought back after a server's
    // return, leaves it idle for a moment.
    static constexpr double micInactiveSettleSeconds = 3.0;
    // Where the front cannot be known, a capture back within this long after it stopped is the same
    // one: it keeps when it began, and an offered call waits for it.
    static constexpr double captureHoldSeconds = 30.0;

    static MeetingDetector& shared();
    explicit MeetingDetector(Collaborators collaborators, QObject* parent = nullptr);
    ~MeetingDetector() override;

    // Starts watching the microphone, application quits and activations, and the recording flag.
    // Idempotent. Main thread.
    void startMonitoring();
    // Stops all watching and forgets the session; leaves panels and detectedMeetingApp alone.
    void stopMonitoring();
    bool isMonitoring() const { return isMonitoring_; }

    bool autoRecordEnabled() const { return autoRecordEnabled_; }
    // Writes the value to the defaults store, every time.
    void setAutoRecordEnabled(bool enabled);
    const std::optional<QString>& detectedMeetingApp() const { return detectedMeetingApp_; }
    QString detectedMeetingAppText() const { return detectedMeetingApp_.value_or(QString()); }

    // The meeting service's stop, for every stop: cancels a running countdown.
    void userDidStopRecording() override;
    // A recording was started from the call-detected panel.
    void userDidAcceptAutoRecord();
    // The actions of "MEETING_DETECTED" and "MEETING_AUTO_STOP". Main thread.
    void handleNotificationResponse(const NotificationResponse& response);
    // The recording flag changed (connected to the recording state by shared()). Main thread.
    void recordingStateChanged(bool isRecording);

    // State for views and tests.
    const MeetingSessionTracker& tracker() const { return sessionTracker_; }
    bool isCountingDown() const { return stopTimer_.has_value(); }
    std::optional<StopTriggerSource> stopTriggerSource() const { return stopTriggerSource_; }
    bool isCapturePolling() const { return capturePollTimer_.has_value(); }
    bool hasPendingStartCheck() const { return startDebounceTimer_.has_value(); }
    const std::optional<QString>& lastNudgedApp() const { return lastNudgedApp_; }

    // Whether pid is ancestor or one of its descendants (at most 30 steps; process 1 never counts).
    bool processIsDescendant(qint64 pid, qint64 ancestor) const;

signals:
    void detectedMeetingAppChanged();
    void autoRecordEnabledChanged(bool enabled);

private:
    void handleMicStateChange();
    bool isMicActive() const;
    void recordForeground(const FrontApplication& app);
    bool wasRecentlyForeground(const QString& bundleID, const QString& frontKey) const;
    void handleAppTerminated(const QString& bundleID);
    void checkAndPromptForMeeting(bool includeBrowserCheck);
    // When an application's capture began: the server's order of its first stream, then when its
    // process started, so that captures first seen together are told apart.
    struct CaptureMark {
        quint64 order = 0;
        quint64 processStart = 0;
        auto operator<=>(const CaptureMark&) const = default;
    };
    struct NotedCapture {
        CaptureMark began;
        QDateTime lastSeen; // the last look that found it capturing
    };
    // The first meeting application, not on the never-ask list, recently in front; where the front
    // cannot be known, the one whose capture began last (the first of those that began together),
    // also while that capture pauses.
    std::optional<RunningApplication> runningMeetingApp() const;
    // Notes which applications began or stopped capturing since the last look.
    void noteCaptureChanges();
    // When the application's running capture began, as the server tells it (no process start, which
    // costs a read of the process); nothing when it does not capture.
    std::optional<CaptureMark> captureBegan(const RunningApplication& app, const MicrophoneActivitySnapshot& mic) const;
    CaptureMark withProcessStart(CaptureMark mark, const RunningApplication& app) const;
    // As noted, capturing or pausing; else as the microphone says now.
    std::optional<CaptureMark> captureMark(const RunningApplication& app) const;
    // Where the front cannot be known: the meeting application that began capturing after the
    // session's own application did, to which the offer moves.
    std::optional<QString> aLaterCaptureTakesOver(const MeetingDetectionSession& session) const;
    // The sound server is gone, for the microphone watch or the recording.
    bool soundServerAway() const;
    void scheduleMicInactiveCheck();
    void micInactiveCheck();
    void cancelMicInactiveCheck();
    // Whether any of the application's processes (ascending), or a descendant of one, captures.
    bool appIsCapturingInput(const std::vector<qint64>& appPids) const;
    bool descendsFromAny(qint64 pid, const std::vector<qint64>& ancestors) const;
    void postMeetingDetectedNotification(const QString& appName, const QString& bundleID);
    void startCapturePolling();
    void stopCapturePolling();
    void capturePollTick();
    void applyBrowserMeeting(const QString& serviceName, const QString& browserID);

    void beginStopGracePeriod(const QString& reason, StopTriggerSource source);
    void cancelStopGracePeriod();
    void cancelStopGracePeriod(StopTriggerSource ifSource);
    void userChoseKeepGoing();
    void autoStopRecording();
    void sessionDidEnd(const MeetingDetectionSession& session, const QDateTime& endedAt, bool runNudgeCheck);
    void showMissedMeetingNudgeIfNeeded(const MeetingDetectionSession& session, const QDateTime& endedAt);
    void startFromNotification(bool copyNotice);
    void setDetectedMeetingApp(const std::optional<QString>& name);

    Collaborators c_;
    std::optional<QString> detectedMeetingApp_;
    bool autoRecordEnabled_ = true;
    bool isMonitoring_ = false;
    std::optional<quint64> stopTimer_;
    std::optional<quint64> startDebounceTimer_;
    std::optional<quint64> capturePollTimer_;
    std::optional<StopTriggerSource> stopTriggerSource_;
    quint64 endPanelToken_ = 0;
    MeetingSessionTracker sessionTracker_;
    std::optional<QString> lastNudgedApp_;
    QHash<QString, QDateTime> appLastForegroundTime_;
    // Applications capturing, or pausing for less than the hold.
    QHash<QString, NotedCapture> captures_;
    // A later capture seen at the last poll: the offer moves to it if it still runs at this one.
    std::optional<QString> pendingTakeover_;
    // When the session's application was last seen capturing.
    QDateTime sessionCaptureSeenAt_;
    std::optional<quint64> micInactiveTimer_;
    bool micInactiveSawServerAway_ = false;
    std::optional<bool> lastRecordingFlag_;
    std::vector<QMetaObject::Connection> connections_;
};

QString toString(MeetingDetector::StopTriggerSource source);

} // namespace kelvara
