#pragma once

#include "platform/notify/DesktopNotifications.h"

#include <QHash>

namespace kelvara {

// Notifications kept in memory; tests answer them with invoke().
class FakeDesktopNotifications : public DesktopNotifications {
    Q_OBJECT
public:
    using DesktopNotifications::DesktopNotifications;

    void setCategoryActions(const QString& category, const QList<NotificationAction>& actions) override
    {
        actions_.insert(category, actions);
    }
    quint32 post(const QString& category, const QString& title, const QString& body,
                 Urgency urgency = Urgency::normal) override
    {
        posted_.insert(++lastId_, category);
        sent.append({category, title, body, urgency});
        return lastId_;
    }

    struct Sent {
        QString category;
        QString title;
        QString body;
        Urgency urgency;
    };
    // Every notification posted, in order.
    QList<Sent> sent;

    QList<NotificationAction> actions(const QString& category) const { return actions_.value(category); }
    // The user answers notification id; unknown ids are ignored, as the real server's would be.
    void invoke(quint32 id, const QString& action)
    {
        if (posted_.contains(id))
            emit actionInvoked(posted_.value(id), action);
    }

private:
    QHash<QString, QList<NotificationAction>> actions_;
    QHash<quint32, QString> posted_;
    quint32 lastId_ = 0;
};

} // namespace kelvara
