#pragma once

#include "core/common/Clock.h"
#include "core/transcription/ModelDownloadService.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace kelvara {

class AppRelauncher;
class AudioPermissionProbe;
class BrowserAutomationPermissionService;
class DefaultsStore;
class DesktopNotifications;
class NotificationAuthorization;
class PermissionManager;

// Where the user finds Kelvara once onboarding is done, said the way this desktop shows it: the
// tray icon where a tray host runs, otherwise the window the popover opens as.
struct OnboardingPlacementTexts {
    QString welcomeSymbol;
    QString welcomeHint;
    QString doneSymbol;
    QString doneHint;
    QString noNotificationsNote;
    bool operator==(const OnboardingPlacementTexts&) const = default;
};

// The first-run flow: seven steps in a fixed order, the permission requests, the speech-model step
// and the finish. One per onboarding window, created fresh with it; nothing of its progress is
// stored except "onboarding.completed" at the end. Main thread: every answer from another thread
// is moved there before it touches the state.
class OnboardingModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool sysAudioGranted READ sysAudioGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool notificationsGranted READ notificationsGranted NOTIFY permissionsChanged)
    Q_PROPERTY(bool restartFailed READ restartFailed NOTIFY restartFailedChanged)
public:
    enum class Phase { welcome, legal, permissions, modelDownload, notifications, browserExplain, done };
    Q_ENUM(Phase)

    static inline const QString completedKey = QStringLiteral("onboarding.completed");
    static inline const QString testNotificationId = QStringLiteral("onboarding-test");
    // The close rule still knows windows by this title; the window itself shows the program's name,
    // which is what a window list or task bar should say.
    static inline const QString windowTitle = QStringLiteral("Onboarding");
    static inline const QString shownTitle = QStringLiteral("Kelvara");
    static inline const QString windowName = QStringLiteral("onboarding");

    struct Services {
        AudioPermissionProbe& audio;        // microphone status and request
        PermissionManager& permissions;     // the system-audio request and check
        NotificationAuthorization& notificationAuthorization;
        DesktopNotifications& notifications; // the test notification
        BrowserAutomationPermissionService& browser;
        ModelDownloadService& modelDownload;
        AppRelauncher& relauncher;
        DefaultsStore& defaults;
        Clock& clock;
    };
    struct Hooks {
        std::function<void()> startMeetingDetection;
        // Starts the process watcher, then publishes a meeting application already running.
        std::function<void()> startProcessWatcher;
        // Closes the first onboarding window (see windowToClose); false when none matched.
        std::function<bool()> closeOnboardingWindow;
        // The shell's flag and the view's own dismissal, used when no window matched.
        std::function<void()> clearShowOnboarding;
        std::function<void()> dismiss;
        std::function<void()> quit;
        // True when a tray host shows Kelvara's icon; unset counts as true.
        std::function<bool()> trayHost;
    };

    OnboardingModel(Services services, Hooks hooks, QObject* parent = nullptr);
    ~OnboardingModel() override;

    Phase phase() const { return phase_; }
    bool micGranted() const { return micGranted_; }
    bool sysAudioGranted() const { return sysAudioGranted_; }
    bool notificationsGranted() const { return notificationsGranted_; }
    bool didFinishOnboarding() const { return didFinishOnboarding_; }
    // True once "Restart Kelvara" could not start the new instance; the flow stays.
    bool restartFailed() const { return restartFailed_; }
    const ModelDownloadState& downloadState() const;
    // For the legal step, which stores its own acknowledgement.
    DefaultsStore& defaults() const { return services_.defaults; }
    Clock& clock() const { return services_.clock; }

    // The view is on screen: with onboarding already completed (and not by this flow) the window
    // closes at once.
    void appeared();

    // "Get Started".
    void getStarted();
    // The legal step's accept action: the permissions step, and the requests at once.
    void acceptLegal();
    // Asks for the microphone; on the answer starts the system-audio request and, 2.0 s later,
    // checks system audio and moves on to the speech-model step if the permissions step still shows.
    void requestAudioPermissions();
    // The speech-model step's continue and skip.
    void advanceFromModelDownload();
    // The speech-model step's retry: restarts the download run.
    void retryModelDownload();
    // "Enable Notifications": asks, sends the test notification 1.0 s after a grant, moves on.
    void requestNotificationPermission();
    // Notifications' "Skip for now": moves on without asking.
    void skipNotifications();
    // "Allow Browser Detection": the service's question, then the done step.
    void triggerBrowserPermission();
    // "Skip, I'll start recordings manually".
    void skipBrowser();
    // Re-reads the three permissions; the answers land in any order.
    void refreshPermissionStatus();
    // "Start Using Kelvara": completes onboarding, starts detection, closes the window.
    void startUsing();
    // "Restart Kelvara": quits only once the new instance started.
    void relaunchApp();
    void closeOnboardingWindow();

    static OnboardingPlacementTexts placementTexts(bool trayHost);
    OnboardingPlacementTexts placementTexts() const { return placementTexts(!hooks_.trayHost || hooks_.trayHost()); }

    // The window the close rule closes among (title, name) pairs in window order: the first titled
    // exactly "Onboarding" or named with "onboarding" in it; -1 when none.
    static int windowToClose(const std::vector<std::pair<QString, QString>>& windows);

signals:
    void phaseChanged();
    void permissionsChanged();
    void restartFailedChanged();
    void downloadStateChanged();

private:
    // Reads the system-audio permission on the task pool; stores it, then runs then, on the main thread.
    void checkSystemAudio(std::function<void()> then);
    void setPhase(Phase phase);
    void setGranted(bool OnboardingModel::*flag, bool value);
    void sendTestNotification();
    void after(qint64 ms, std::function<void()> fn);

    Services services_;
    Hooks hooks_;
    Phase phase_ = Phase::welcome;
    bool micGranted_ = false;
    bool sysAudioGranted_ = false;
    bool notificationsGranted_ = false;
    bool didFinishOnboarding_ = false;
    bool restartFailed_ = false;
    QList<TimerId> timers_;
};

const char* toString(OnboardingModel::Phase phase);

} // namespace kelvara
