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
        if (!serverRunning)
            return 0;
        posted_.insert(++lastId_, category);
        sent.append({category, title, body, urgency, actions_.value(category)});
        return lastId_;
    }

    void update(quint32 id, const QString& title, const QString& body) override
    {
        if (posted_.contains(id))
            updates.append({id, title, body});
    }
    void close(quint32 id) override
    {
        if (posted_.remove(id))
            closed.append(id);
    }

    struct Sent {
        QString category;
        QString title;
        QString body;
        Urgency urgency;
        QList<NotificationAction> actions; // the category's actions when it was posted
    };
    // False: no server takes notifications, post() returns 0.
    bool serverRunning = true;
    // Every notification posted, in order.
    QList<Sent> sent;
    struct Update {
        quint32 id;
        QString title;
        QString body;
    };
    // Every update(), in order.
    QList<Update> updates;
    // Every notification closed through close(), in order.
    QList<quint32> closed;
    quint32 lastId() const { return lastId_; }

    QList<NotificationAction> actions(const QString& category) const { return actions_.value(category); }
    // The user answers notification id; unknown ids are ignored, as the real server's would be.
    void invoke(quint32 id, const QString& action)
    {
        if (!posted_.contains(id))
            return;
        const QString category = posted_.value(id);
        emit notificationAnswered(id, category, action);
        emit actionInvoked(category, action);
    }

private:
    QHash<QString, QList<NotificationAction>> actions_;
    QHash<quint32, QString> posted_;
    quint32 lastId_ = 0;
};

} // namespace kelvara
