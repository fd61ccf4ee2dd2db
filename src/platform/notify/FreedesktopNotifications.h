#pragma once

#include "platform/notify/DesktopNotifications.h"

#include <QDBusConnection>
#include <QHash>

class QDBusMessage;
class QDBusServiceWatcher;

namespace kelvara {

class FreedesktopNotifications : public DesktopNotifications {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.Notifications");

    // Listens on bus for the server's signals. Main thread.
    explicit FreedesktopNotifications(const QDBusConnection& bus, QObject* parent = nullptr);

    void setCategoryActions(const QString& category, const QList<NotificationAction>& actions) override;
    quint32 post(const QString& category, const QString& title, const QString& body,
                 Urgency urgency = Urgency::normal) override;
    void update(quint32 id, const QString& title, const QString& body) override;
    void close(quint32 id) override;

    // The unique bus name of the server we trust now; empty when none owns the name.
    QString currentOwner() const { return owner_; }
    int postedCount() const { return int(posted_.size()); }

private slots:
    void onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage& message);

private:
    void ownerChanged(const QString& newOwner);
    QDBusMessage notifyCall(const QString& category, quint32 replaces, const QString& title, const QString& body,
                            Urgency urgency) const;

    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_;
    QString owner_;
    QHash<QString, QList<NotificationAction>> actions_;
    struct Posted {
        QString category;
        Urgency urgency;
    };
    QHash<quint32, Posted> posted_; // for the current owner only
};

} // namespace kelvara
