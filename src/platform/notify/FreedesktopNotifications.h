#pragma once

#include "core/common/Clock.h"
#include "platform/notify/DesktopNotifications.h"

#include <QDBusConnection>
#include <QHash>

#include <optional>
#include <utility>
#include <vector>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace kelvara {

class FreedesktopNotifications : public DesktopNotifications {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
    // How long a post waits for the server's id before the notification counts as not shown.
    static constexpr qint64 answerLimitMs = 5000;

    // Listens on bus for the server's signals; the answer limit runs on clock. Main thread.
    explicit FreedesktopNotifications(const QDBusConnection& bus, Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    void setCategoryActions(const QString& category, const QList<NotificationAction>& actions) override;
    quint32 post(const QString& category, const QString& title, const QString& body, Urgency urgency = Urgency::normal,
                 int expireMs = -1, const QString& soundName = {}) override;
    void update(quint32 handle, const QString& title, const QString& body) override;
    void close(quint32 handle) override;
    bool isPosted(quint32 handle) const override;

    // The unique bus name of the server we trust now; empty when none owns the name.
    QString currentOwner() const { return owner_; }
    // Notifications the current owner shows for us.
    int postedCount() const { return int(handleOfServerId_.size()); }
    // Whether bodies are sent escaped, the server having said it reads markup in them (assumed
    // until it answers).
    bool bodyTakesMarkup() const { return bodyMarkup_; }
    // The server's id of a notification; 0 while its answer is awaited, or for unknown handles.
    quint32 serverId(quint32 handle) const;

private slots:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    // Whether the server reads markup in a body, from its capabilities.
    void askCapabilities();
    bool bodyMarkup_ = true;
    struct Notification {
        QString category;
        Urgency urgency;
        int expireMs;
        QString soundName;
        quint32 serverId = 0; // 0 until the server answers the post
        std::optional<TimerId> deadline;
        // The latest texts asked for before the id came; sent once it does.
        std::optional<std::pair<QString, QString>> pendingTexts;
    };

    void ownerChanged(const QString& newOwner);
    void postAnswered(quint32 handle, QDBusPendingCallWatcher* watcher);
    void giveUp(quint32 handle, const QString& why);
    void closeOnServer(quint32 serverId);
    QDBusMessage notifyCall(const Notification& notification, const QString& title, const QString& body) const;

    QDBusConnection bus_;
    Clock& clock_;
    QDBusServiceWatcher* watcher_;
    QString owner_;
    QHash<QString, QList<NotificationAction>> actions_;
    quint32 lastHandle_ = 0;
    // Those shown or awaiting their id; ids belong to the current owner only.
    QHash<quint32, Notification> notifications_;
    QHash<quint32, quint32> handleOfServerId_;
    // Closes of ids not ours (yet) that came while a post awaited its answer, the latest last: one
    // may be of that post.
    std::vector<std::pair<quint32, CloseReason>> closedBeforeAnswer_;
    static constexpr size_t closedBeforeAnswerLimit = 32;
};

} // namespace kelvara
