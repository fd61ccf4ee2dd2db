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
class NotificationPanel;

// Notices that the user joined a call (the microphone in use by a meeting application that was
// recently in front, or where the front cannot be known the one that began using it last, or a
// web-meeting tab), offers to record it, follows it until it ends, stops
// the recording after a countdown when the call ends, and points out a missed call. All state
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
    };

    static inline const QString autoRecordKey = QStringLiteral("meetingDetector.autoRecord");
    static constexpr double stopGracePeriodSeconds = 15.0;
    static constexpr double startDebounceSeconds = 3.0;
    static constexpr double capturePollIntervalSeconds = 5.0;
    static constexpr double foregroundRecencySeconds = 120.0;
    static constexpr double browserCheckTimeoutSeconds = 3.0;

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
    // The first meeting application, not on the never-ask list, recently in front; where the front
    // cannot be known, the one whose capture began last (the first of those that began together).
    std::optional<RunningApplication> runningMeetingApp() const;
    // Notes which applications began or stopped capturing since the last look.
    void noteCaptureChanges();
    // Where the front cannot be known: whether a meeting application began capturing after the
    // session's own application did, so the offer moves to it.
    bool aLaterCaptureTakesOver(const MeetingDetectionSession& session) const;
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
    // For each application capturing now, the look at which its capture began: applications seen
    // beginning at the same look share it.
    QHash<QString, quint64> captureBeganAt_;
    quint64 captureLooks_ = 0;
    std::optional<bool> lastRecordingFlag_;
    std::vector<QMetaObject::Connection> connections_;
};

QString toString(MeetingDetector::StopTriggerSource source);

} // namespace kelvara
