#pragma once

#include "platform/notify/DesktopNotifications.h"

#include <QHash>
#include <QMetaObject>

#include <functional>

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
                 Urgency urgency = Urgency::normal, int expireMs = -1, const QString& soundName = {}) override
    {
        posted_.insert(++lastId_, category);
        if (!serverRunning) {
            // As on the bus: the handle now, the failure once the call comes back.
            QMetaObject::invokeMethod(
                this,
                [this, id = lastId_, category] {
                    if (posted_.remove(id))
                        emit notShown(id, category);
                },
                Qt::QueuedConnection);
            return lastId_;
        }
        sent.append({category, title, body, urgency, actions_.value(category), expireMs, soundName, lastId_});
        if (onShown) {
            // As on the bus: whatever the server does comes once the event loop runs.
            QMetaObject::invokeMethod(
                this, [this, id = lastId_] { if (onShown && posted_.contains(id)) onShown(id); }, Qt::QueuedConnection);
        }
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
    bool isPosted(quint32 id) const override { return posted_.contains(id); }

    // Another server takes the service over (running), or the one there goes: what it showed is
    // forgotten.
    void changeServer(bool running)
    {
        serverRunning = running;
        posted_.clear();
        emit serverChanged(running);
    }

    struct Sent {
        QString category;
        QString title;
        QString body;
        Urgency urgency;
        QList<NotificationAction> actions; // the category's actions when it was posted
        int expireMs;
        QString soundName;
        quint32 id;
    };
    // False: no server takes notifications; each post() is reported by notShown() once the event
    // loop runs.
    bool serverRunning = true;
    // What the server does with each notification it shows (close it, let it expire), run once the
    // event loop runs after the post.
    std::function<void(quint32 id)> onShown;
    // Every notification a server showed, in order.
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
    // The server takes notification id down: the user closed it on the desktop, or it expired.
    void dismiss(quint32 id, CloseReason reason = CloseReason::dismissedByUser)
    {
        if (!posted_.contains(id))
            return;
        emit notificationClosed(id, posted_.take(id), reason);
    }
    // Whether notification id is on the desktop now.
    bool shows(quint32 id) const { return posted_.contains(id); }

private:
    QHash<QString, QList<NotificationAction>> actions_;
    QHash<quint32, QString> posted_;
    quint32 lastId_ = 0;
};

} // namespace kelvara
