/*
 * Drives the first-run flow through its phases, asking for each permission and moving on as the
 * answers come back. Callbacks from other threads hop to the main thread with onMain and check a
 * QPointer, so a model destroyed meanwhile is left alone. Delayed steps run on the clock through
 * after(), and the destructor cancels those timers. Phase changes happen only in setPhase, where
 * entering modelDownload can restart the download and entering done re-reads the permissions.
 * startUsing and relaunchApp end the flow, either by closing the window or by handing over to a
 * new instance.
 */
#include "core/onboarding/OnboardingModel.h"

#include "core/capture/PermissionManager.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/onboarding/AppRelauncher.h"
#include "platform/audio/AudioPermissionProbe.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "platform/notify/DesktopNotifications.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcOnboarding, "com.kelvara.OnboardingView")

namespace kelvara {

const char* toString(OnboardingModel::Phase phase)
{
    switch (phase) {
    case OnboardingModel::Phase::welcome: return "welcome";
    case OnboardingModel::Phase::legal: return "legal";
    case OnboardingModel::Phase::permissions: return "permissions";
    case OnboardingModel::Phase::modelDownload: return "modelDownload";
    case OnboardingModel::Phase::notifications: return "notifications";
    case OnboardingModel::Phase::browserExplain: return "browserExplain";
    case OnboardingModel::Phase::done: return "done";
    }
    // Reached only for a value outside the enum.
    return "?";
}

OnboardingModel::OnboardingModel(Services services, Hooks hooks, QObject* parent)
    : QObject(parent), services_(services), hooks_(std::move(hooks))
{
    // Re-emits the service's stateChanged so the view can bind to this model alone.
    connect(&services_.modelDownload, &ModelDownloadService::stateChanged, this, &OnboardingModel::downloadStateChanged);
}

OnboardingModel::~OnboardingModel()
{
    // Cancels the delayed steps, so none of them runs after the model is gone.
    for (TimerId id : timers_)
        services_.clock.cancel(id);
}

const ModelDownloadState& OnboardingModel::downloadState() const { return services_.modelDownload.state(); }

void OnboardingModel::after(qint64 ms, std::function<void()> fn)
{
    // Every id is kept, fired or not, so the destructor can cancel whatever is still pending.
    timers_.append(services_.clock.after(ms, std::move(fn)));
}

void OnboardingModel::setPhase(Phase phase)
{
    // Re-entering the current phase emits nothing and starts no retry or re-read.
    if (phase == phase_)
        return;
    qCInfo(lcOnboarding) << "Step" << toString(phase_) << "→" << toString(phase);
    phase_ = phase;
    emit phaseChanged();
    if (phase == Phase::modelDownload) {
        // A run already under way is shown as it goes; a retry would start it over.
        const auto kind = services_.modelDownload.state().kind();
        // Example: reaching modelDownload while idle, failed or completed calls retry(); while
        // checking or downloading, the run is left as is.
        if (kind != ModelDownloadState::Kind::checking && kind != ModelDownloadState::Kind::downloading)
            services_.modelDownload.retry();
    } else if (phase == Phase::done) {
        // Entering done re-reads all three permissions so that the last step shows current
        // answers.
        refreshPermissionStatus();
    }
}

void OnboardingModel::setGranted(bool OnboardingModel::*flag, bool value)
{
    // Emits only on a real change; the member pointer lets one setter serve all three flags.
    if (this->*flag == value)
        return;
    this->*flag = value;
    emit permissionsChanged();
}

void OnboardingModel::appeared()
{
    // Only a completion stored by an earlier run closes the window; once this model has finished,
    // startUsing has already closed it.
    if (services_.defaults.boolValue(completedKey) && !didFinishOnboarding_)
        closeOnboardingWindow();
}

void OnboardingModel::getStarted() { setPhase(Phase::legal); }

void OnboardingModel::acceptLegal()
{
    setPhase(Phase::permissions);
    requestAudioPermissions();
}

void OnboardingModel::requestAudioPermissions()
{
    QPointer<OnboardingModel> self(this);
    // The answer may come on any thread; onMain moves it back, and self guards against a destroyed
    // model.
    services_.audio.requestMicrophoneAccess([self](bool granted) {
        onMain([self, granted] {
            if (!self)
                return;
            self->setGranted(&OnboardingModel::micGranted_, granted);
            // The system-audio request goes out whatever the microphone answer was, and
            // checkSystemAudio reads its result 2000 ms later.
            self->services_.permissions.requestSystemAudioPermission();
            self->after(2000, [self] {
                if (!self)
                    return;
                self->checkSystemAudio([self] {
                    // A later check (a second press) updates the flag but must not bring the
                    // speech-model step back.
                    if (self->phase_ == Phase::permissions)
                        self->setPhase(Phase::modelDownload);
                });
            });
        });
    });
}

void OnboardingModel::checkSystemAudio(std::function<void()> then)
{
    PermissionManager* permissions = &services_.permissions;
    // Only the PermissionManager pointer goes to the pool task, not this.
    runTaskThen(this, [permissions] { return permissions->checkSystemAudioAuthorized(); },
                [this, then = std::move(then)](bool authorized) {
                    setGranted(&OnboardingModel::sysAudioGranted_, authorized);
                    // An empty then, as refreshPermissionStatus passes, just updates the flag.
                    if (then)
                        then();
                });
}

void OnboardingModel::advanceFromModelDownload() { setPhase(Phase::notifications); }

void OnboardingModel::retryModelDownload() { services_.modelDownload.retry(); }

void OnboardingModel::requestNotificationPermission()
{
    QPointer<OnboardingModel> self(this);
    // Granted or denied, the flow moves on to browserExplain; only a grant sends the test
    // notification.
    services_.notificationAuthorization.requestAuthorization([self](bool granted) {
        onMain([self, granted] {
            if (!self)
                return;
            self->setGranted(&OnboardingModel::notificationsGranted_, granted);
            if (granted)
                self->sendTestNotification();
            self->setPhase(Phase::browserExplain);
        });
    });
}

void OnboardingModel::sendTestNotification()
{
    QPointer<OnboardingModel> self(this);
    after(1000, [self] {
        if (!self)
            return;
        // Normal urgency and the server's own time-out: a critical one would stay on screen, over
        // the onboarding window, until closed by hand.
        DesktopNotifications& notifications = self->services_.notifications;
        const quint32 handle = notifications.post(testNotificationId, QStringLiteral("Kelvara is ready"),
                                                  QStringLiteral("You'll see alerts like this when a meeting is detected."));
        // A zero handle means post() refused it outright; only a nonzero handle is watched for a
        // later notShown.
        if (handle == 0) {
            qCInfo(lcOnboarding) << "The test notification was not taken";
            return;
        }
        // Whether a server took it is known only later; the onboarding goes on meanwhile.
        QObject::connect(&notifications, &DesktopNotifications::notShown, self.data(), [handle](quint32 id, const QString&) {
            if (id == handle)
                qCInfo(lcOnboarding) << "The test notification was not taken";
        });
    });
}

void OnboardingModel::skipNotifications() { setPhase(Phase::browserExplain); }

void OnboardingModel::triggerBrowserPermission()
{
    QPointer<OnboardingModel> self(this);
    // The callback carries no answer; whatever the user chose, permissions are re-read and the
    // flow finishes.
    services_.browser.requestAccessTriggeringPrompt([self] {
        if (!self)
            return;
        self->refreshPermissionStatus();
        self->setPhase(Phase::done);
    });
}

void OnboardingModel::skipBrowser()
{
    refreshPermissionStatus();
    setPhase(Phase::done);
}

void OnboardingModel::refreshPermissionStatus()
{
    // The microphone status is read synchronously; system audio and notifications update their
    // flags later, as their callbacks return.
    setGranted(&OnboardingModel::micGranted_, services_.audio.microphoneStatus() == MicrophoneAuthorization::authorized);

    checkSystemAudio({});
    QPointer<OnboardingModel> self(this);

    services_.notificationAuthorization.settings([self](NotificationAuthorization::Settings settings) {
        // Only authorized counts as granted; any other status clears the flag.
        const bool granted = settings.status == NotificationAuthorization::Status::authorized;
        onMain([self, granted] {
            if (self)
                self->setGranted(&OnboardingModel::notificationsGranted_, granted);
        });
    });
}

void OnboardingModel::startUsing()
{
    // Set first, so that appeared() on this same model no longer closes the window.
    didFinishOnboarding_ = true;
    services_.defaults.setBool(completedKey, true);
    services_.defaults.sync();
    if (hooks_.startMeetingDetection)
        hooks_.startMeetingDetection();
    if (hooks_.startProcessWatcher)
        hooks_.startProcessWatcher();
    closeOnboardingWindow();
}

void OnboardingModel::relaunchApp()
{
    // On failure the flow stays, and restartFailed turns true and emits once; later failures emit
    // nothing new.
    if (!services_.relauncher.startNewInstance()) {
        qCWarning(lcOnboarding) << "Could not start a new Kelvara; staying";
        if (!restartFailed_) {
            restartFailed_ = true;
            emit restartFailedChanged();
        }
        return;
    }
    // Defaults are synced only once the new instance has started, just before quitting.
    services_.defaults.sync();
    if (hooks_.quit)
        hooks_.quit();
}

void OnboardingModel::closeOnboardingWindow()
{
    // Closing a matched window is enough; otherwise the shell flag is cleared and the view
    // dismisses itself.
    if (hooks_.closeOnboardingWindow && hooks_.closeOnboardingWindow())
        return;
    if (hooks_.clearShowOnboarding)
        hooks_.clearShowOnboarding();
    if (hooks_.dismiss)
        hooks_.dismiss();
}

OnboardingPlacementTexts OnboardingModel::placementTexts(bool trayHost)
{
    if (trayHost)
        return {QStringLiteral("menubar.arrow.up.rectangle"), QStringLiteral("Kelvara lives in your system tray"),
                QStringLiteral("arrow.up"), QStringLiteral("Look for Kelvara's icon in your panel's system tray"),
                QStringLiteral("Without notifications, you'll need to start transcription manually from the tray icon.")};
    return {QStringLiteral("square"), QStringLiteral("Kelvara opens in a small window of its own"), QStringLiteral("square"),
            QStringLiteral("Look for the Kelvara window among your open windows"),
            QStringLiteral("Without notifications, you'll need to start transcription manually from the Kelvara window.")};
}

int OnboardingModel::windowToClose(const std::vector<std::pair<QString, QString>>& windows)
{
    // Example: [("Kelvara","main"), ("x","app-onboarding")] gives 1; the title must match exactly,
    // while the name need only contain "onboarding".
    for (int i = 0; i < int(windows.size()); ++i) {
        const auto& [title, name] = windows[size_t(i)];
        if (title == windowTitle || name.contains(windowName))
            return i;
    }
    return -1;
}

} // namespace kelvara
