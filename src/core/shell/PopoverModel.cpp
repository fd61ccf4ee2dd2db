/*
 * Backs the menu-bar popover: the permission badges, the current activity, the banner list, the
 * tab styles and the actions behind them. Some state is read live from the recording coordinator
 * and AppState, whose signals are forwarded as changed(). The rest is held here: permission
 * results, database error and warning, download state, dictation activity and the notification
 * nudge. appear() refreshes permissions, checks notifications once per launch, and then opens
 * onboarding or runs cleanup and folder sync. Notification answers return through onMain and are
 * dropped once the model is gone.
 */
#include "core/shell/PopoverModel.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppError.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/shell/AppState.h"
#include "platform/notifications/NotificationAuthorization.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

Q_LOGGING_CATEGORY(lcPopoverModel, "com.kelvara.MenuBarContentView")

namespace kelvara {

PopoverModel::PopoverModel(AppState& state, RecordingCoordinator& recording, DefaultsStore& defaults,
                           NotificationAuthorization& notifications, ShellServices services, Hooks hooks, QObject* parent)
    : QObject(parent), state_(state), recording_(recording), defaults_(defaults), notifications_(notifications),
      services_(std::move(services)), hooks_(std::move(hooks))
{
    // Without a probe the microphone counts as allowed, and refreshPermissions leaves it so.
    micOK_ = services_.isMicrophoneAuthorized ? services_.isMicrophoneAuthorized() : true;
    // Read once here; only retryDatabase reads the database state again.
    readDatabaseError();
    connect(&recording_, &RecordingCoordinator::isRecordingChanged, this, &PopoverModel::changed);
    connect(&recording_, &RecordingCoordinator::isPausedChanged, this, &PopoverModel::changed);
    connect(&state_, &AppState::selectedTabChanged, this, &PopoverModel::changed);
}

PopoverModel::StatusBadge PopoverModel::micBadge() const
{
    return {micOK_ ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash.fill"), QStringLiteral("Mic"), micOK_};
}

PopoverModel::StatusBadge PopoverModel::audioBadge() const
{
    return {sysAudioOK_ ? QStringLiteral("checkmark.shield.fill") : QStringLiteral("exclamationmark.shield.fill"),
            QStringLiteral("Audio"), sysAudioOK_};
}

std::optional<PopoverModel::Activity> PopoverModel::activity() const
{
    // A recording, paused or not, takes the line before any Speak activity; with neither there is
    // no activity.
    if (recording_.isRecording()) {
        if (recording_.isPaused())
            return Activity{QStringLiteral("Paused"), QStringLiteral("pause.fill"), ShellColor::orange};
        return Activity{QStringLiteral("Recording"), QStringLiteral("record.circle.fill"), ShellColor::red};
    }
    if (DictationActivityText::isActiveMenuBarState(dictation_))
        return Activity{DictationActivityText::menuBarStatusText(dictation_), DictationActivityText::menuBarStatusIcon(dictation_),
                        ShellColor::blue};
    return std::nullopt;
}

std::vector<PopoverModel::Banner> PopoverModel::banners() const
{
    std::vector<Banner> shown;
    // Banners come in this order: database, notification, system-audio restart, model download.
    if (databaseError_ || databaseWarning_)
        shown.push_back(Banner::database);
    if (showNudge_)
        shown.push_back(Banner::notification);
    // The restart banner waits while a recording runs, so the restart button is not offered
    // mid-recording.
    if (!sysAudioOK_ && !recording_.isRecording())
        shown.push_back(Banner::systemAudioRestart);
    // At most one model banner shows; other download states show none.
    if (downloadState_.kind() == ModelDownloadState::Kind::downloading)
        shown.push_back(Banner::modelDownloading);
    else if (downloadState_.kind() == ModelDownloadState::Kind::failed)
        shown.push_back(Banner::modelFailed);
    return shown;
}

QString PopoverModel::notificationButtonTitle() const
{
    return nudgeIsAuthIssue_ ? QStringLiteral("Enable") : QStringLiteral("Fix");
}

std::optional<QString> PopoverModel::downloadPercentText() const
{
    const auto& fraction = downloadState_.fraction();
    if (!fraction)
        return std::nullopt;
    // A fraction of 0.456 gives llround(45.6) = 46 and so "46%"; 0.995 gives "100%", since llround
    // rounds halves away from zero.
    return QStringLiteral("%1%").arg(qint64(std::llround(*fraction * 100)));
}

PopoverModel::TabStyle PopoverModel::tab(int index) const
{
    static const QString titles[] = {QStringLiteral("Listen"), QStringLiteral("Records"), QStringLiteral("Settings")};
    TabStyle style;
    // Only indexes 0 to 2 have titles; any other index gets an empty title.
    style.title = index >= 0 && index < 3 ? titles[index] : QString();
    style.selected = state_.selectedTab() == index;
    style.semibold = style.selected;
    const bool live = index == 0 && recording_.isRecording() && !recording_.isPaused();
    style.showsMeter = live;
    // Red for the live Listen tab wins over teal for the selected tab; every other tab is primary.
    style.color = live ? ShellColor::red : style.selected ? ShellColor::brandTeal : ShellColor::primary;
    return style;
}

void PopoverModel::setDownloadState(const ModelDownloadState& state)
{
    // An equal state emits nothing.
    if (state == downloadState_)
        return;
    downloadState_ = state;
    emit changed();
}

void PopoverModel::setDictationActivity(DictationActivity activity)
{
    if (activity == dictation_)
        return;
    dictation_ = activity;
    emit changed();
}

void PopoverModel::appear()
{
    refreshPermissions();
    // The notification check runs only on the first appearance after launch.
    if (!hasCheckedNotificationsThisLaunch_) {
        checkNotificationPermission();
        hasCheckedNotificationsThisLaunch_ = true;
    }
    // Until onboarding is completed, each appearance opens it and skips cleanup and folder sync.
    if (!defaults_.boolValue(QStringLiteral("onboarding.completed"))) {
        if (hooks_.openOnboarding)
            hooks_.openOnboarding();
        return;
    }
    if (services_.launchCleanup)
        services_.launchCleanup();
    if (services_.syncFolders)
        services_.syncFolders();
}

void PopoverModel::disappear()
{
    if (services_.syncFolders)
        services_.syncFolders();
}

void PopoverModel::refreshPermissions()
{
    if (services_.isMicrophoneAuthorized) {
        const bool ok = services_.isMicrophoneAuthorized();
        if (ok != micOK_) {
            micOK_ = ok;
            emit changed();
        }
    }
    if (!services_.checkSystemAudioAuthorized)
        return;
    // The probe blocks, so it runs in the background and the answer comes back to the main thread.
    runTaskThen(this, services_.checkSystemAudioAuthorized, [this](bool ok) {
        if (sysAudioOK_ == ok)
            return;
        sysAudioOK_ = ok;
        emit changed();
    });
}

void PopoverModel::readDatabaseError()
{
    databaseError_ = services_.databaseError ? services_.databaseError() : std::nullopt;
    databaseWarning_ = services_.databaseWarning ? services_.databaseWarning() : std::nullopt;
}

QString PopoverModel::databaseBannerTitle() const
{
    return databaseError_ ? QStringLiteral("Kelvara couldn't open your transcripts.")
                          : QStringLiteral("Kelvara found a problem with your transcripts.");
}

void PopoverModel::retryDatabase()
{
    try {
        if (services_.initializeDatabase)
            services_.initializeDatabase();
    } catch (const std::exception& error) {
        // A failing retry is logged and not thrown further.
        Logging::plain(QStringLiteral("[Kelvara] Database retry failed: %1").arg(errorDescription(error)));
    }
    // Read again either way: a success clears the banner, a failure shows the new message.
    readDatabaseError();
    emit changed();
}

void PopoverModel::checkNotificationPermission()
{
    // A dismissal saved earlier hides the nudge without asking the notification service.
    if (defaults_.boolValue(nudgeDismissedKey)) {
        hideNudge();
        return;
    }
    QPointer<PopoverModel> self(this);
    notifications_.settings([self](NotificationAuthorization::Settings settings) {
        onMain([self, settings] {
            if (!self)
                return;
            using Status = NotificationAuthorization::Status;
            switch (settings.status) {
            case Status::authorized:
            case Status::provisional:
            case Status::ephemeral:
                // Allowed notifications with another alert style, such as a scheduled summary,
                // still show the nudge, but not as an authorization issue, so its button reads
                // "Fix".
                if (settings.alertStyle == NotificationAuthorization::AlertStyle::banner
                    || settings.alertStyle == NotificationAuthorization::AlertStyle::alert)
                    self->hideNudge();
                else
                    self->showNudge(false, QStringLiteral("Notifications are set to Scheduled Summary. Switch Kelvara to **Alerts** in your desktop's settings so recording prompts appear immediately."));
                break;
            // Denied counts as an authorization issue; the button reads "Enable".
            case Status::denied:
                self->showNudge(true, QStringLiteral("Notifications are off. Kelvara can't alert you when calls start."));
                break;
            case Status::notDetermined:
                // Not yet asked: the answer decides the nudge directly, with the same QPointer
                // guard after the hop to the main thread.
                self->notifications_.requestAuthorization([self](bool granted) {
                    onMain([self, granted] {
                        if (!self)
                            return;
                        if (granted)
                            self->hideNudge();
                        else
                            self->showNudge(true, QStringLiteral("Notifications are required to detect calls. Enable them so you don't miss a meeting."));
                    });
                });
                break;
            }
        });
    });
}

void PopoverModel::showNudge(bool authIssue, const QString& message)
{
    // Emits even when the same nudge is shown again.
    showNudge_ = true;
    nudgeIsAuthIssue_ = authIssue;
    nudgeMessage_ = message;
    emit changed();
}

void PopoverModel::hideNudge()
{
    if (!showNudge_)
        return;
    showNudge_ = false;
    emit changed();
}

void PopoverModel::dismissNotificationNudge()
{
    // Saved, so later launches skip the check and show no nudge.
    defaults_.setBool(nudgeDismissedKey, true);
    hideNudge();
}

void PopoverModel::fixNotifications()
{
    const auto openSettings = [this] {
        const QString id = QCoreApplication::organizationDomain();
        if (services_.openLink)
            services_.openLink(notificationSettingsURL + id);
    };
    // A non-authorization nudge only opens the settings. Otherwise authorization is asked for
    // first; if granted, the check runs again, else the settings open.
    if (!nudgeIsAuthIssue_) {
        openSettings();
        return;
    }
    QPointer<PopoverModel> self(this);
    notifications_.requestAuthorization([self, openSettings](bool granted) {
        onMain([self, granted, openSettings] {
            if (!self)
                return;
            if (granted)
                self->checkNotificationPermission();
            else
                openSettings();
        });
    });
}

void PopoverModel::restart()
{
    // Quitting before the new instance runs would leave the user with no Kelvara at all.
    if (!hooks_.relaunch || !hooks_.relaunch()) {
        qCWarning(lcPopoverModel) << "Could not start a new Kelvara; staying";
        return;
    }
    if (hooks_.quit)
        hooks_.quit();
}

void PopoverModel::retryModelDownload()
{
    // Does nothing without the retry service.
    if (services_.retryModelDownload)
        services_.retryModelDownload();
}

} // namespace kelvara
