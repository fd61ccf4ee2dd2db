#pragma once

#include "core/shell/DictationActivity.h"
#include "core/shell/ShellColor.h"
#include "core/shell/ShellServices.h"
#include "core/transcription/ModelDownloadService.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class AppState;
class Clock;
class DefaultsStore;
class NotificationAuthorization;
class RecordingCoordinator;

// The popover's header, banners and tab row, and its appear and disappear work. Main thread;
// changed() after every change.
class PopoverModel : public QObject {
    Q_OBJECT
public:
    struct StatusBadge {
        QString icon;
        QString label;
        bool ok = true;
        bool operator==(const StatusBadge&) const = default;
    };
    struct Activity {
        QString text;
        QString icon;
        ShellColor color = ShellColor::primary;
        bool operator==(const Activity&) const = default;
    };
    enum class Banner { database, notification, systemAudioRestart, modelDownloading, modelFailed };
    struct TabStyle {
        QString title;
        bool selected = false;
        bool semibold = false;
        bool showsMeter = false;
        ShellColor color = ShellColor::primary;
        bool operator==(const TabStyle&) const = default;
    };
    // What the popover cannot do itself.
    struct Hooks {
        // Shows the onboarding window (or its stand-in).
        std::function<void()> openOnboarding;
        // Starts a new instance of the program with -relaunch; false when it could not start.
        std::function<bool()> relaunch;
        // Ends the process (through the application's termination work).
        std::function<void()> quit;
    };

    static inline const QString nudgeDismissedKey = QStringLiteral("notificationNudge.dismissed");
    static inline const QString notificationSettingsURL =
        QStringLiteral("x-apple.systempreferences:com.apple.preference.notifications?id=");

    PopoverModel(AppState& state, RecordingCoordinator& recording, DefaultsStore& defaults,
                 NotificationAuthorization& notifications, ShellServices services, Hooks hooks, QObject* parent = nullptr);

    // --- Header ---
    StatusBadge micBadge() const;
    StatusBadge audioBadge() const;
    std::optional<Activity> activity() const;
    bool micOK() const { return micOK_; }
    bool sysAudioOK() const { return sysAudioOK_; }

    // --- Banners, in display order ---
    std::vector<Banner> banners() const;
    std::optional<QString> databaseError() const { return databaseError_; }
    // The database banner: a failed opening (with Retry), or what an opening that worked found wrong.
    QString databaseBannerTitle() const;
    QString databaseBannerDetail() const { return databaseError_.value_or(databaseWarning_.value_or(QString())); }
    bool databaseBannerOffersRetry() const { return databaseError_.has_value(); }
    QString notificationMessage() const { return nudgeMessage_; }
    bool notificationIsAuthIssue() const { return nudgeIsAuthIssue_; }
    QString notificationButtonTitle() const;
    const ModelDownloadState& downloadState() const { return downloadState_; }
    // "50%" for a fraction of 0.5; none without a fraction (an indeterminate spinner).
    std::optional<QString> downloadPercentText() const;

    // --- Tabs ---
    TabStyle tab(int index) const;

    // --- Inputs ---
    void setDownloadState(const ModelDownloadState& state);
    void setDictationActivity(DictationActivity activity);

    // --- Work ---
    // The popover is shown: permissions again, the notification check once, then onboarding or
    // the launch clean-up and folder synchronisation.
    void appear();
    // The popover is hidden: the folders are synchronised.
    void disappear();
    // Microphone at once, system audio in the background.
    void refreshPermissions();
    void retryDatabase();
    void dismissNotificationNudge();
    void fixNotifications();
    // Quits only once the new instance started; otherwise this one stays.
    void restart();
    void retryModelDownload();

signals:
    void changed();

private:
    void checkNotificationPermission();
    void showNudge(bool authIssue, const QString& message);
    void hideNudge();
    void readDatabaseError();

    AppState& state_;
    RecordingCoordinator& recording_;
    DefaultsStore& defaults_;
    NotificationAuthorization& notifications_;
    ShellServices services_;
    Hooks hooks_;
    bool micOK_ = true;
    bool sysAudioOK_ = true;
    bool showNudge_ = false;
    bool nudgeIsAuthIssue_ = false;
    QString nudgeMessage_;
    bool hasCheckedNotificationsThisLaunch_ = false;
    std::optional<QString> databaseError_;
    std::optional<QString> databaseWarning_;
    ModelDownloadState downloadState_;
    DictationActivity dictation_ = DictationActivity::idle;
};

} // namespace kelvara
