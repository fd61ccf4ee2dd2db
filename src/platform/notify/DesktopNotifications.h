#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace kelvara {

struct NotificationAction {
    QString identifier;
    QString title;
};

// Desktop notifications with actions, and the user's answers to ours.
//
// A notification is known by the handle post() gives at once; whether a server showed it is told
// later (notShown), so nothing here waits on the server.
//
// Linux implementation: org.freedesktop.Notifications over the session bus. An answer counts only
// when it comes from the current owner of that name and names a notification we posted (the
// record of those is emptied whenever the owner changes). A close the server reports before the
// answer to the post has given the notification's id still reaches it.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~DesktopNotifications() override = default;

    // The session bus's server. Created on first use; main thread.
    static DesktopNotifications& system();

    // The actions a category's notifications offer. Main thread.
    virtual void setCategoryActions(const QString& category, const QList<NotificationAction>& actions) = 0;
    // How pressing a notification is: critical ones stay until the user closes them.
    enum class Urgency { low = 0, normal = 1, critical = 2 };
    // Why the server took a notification down, as it tells it.
    enum class CloseReason { expired = 1, dismissedByUser = 2, closedByCall = 3, undefined = 4 };
    Q_ENUM(CloseReason)
    // Posts a notification of the category and returns its handle without waiting for the server;
    // 0 only when it is known at once that none can take it. A notification no server shows is
    // reported by notShown(). expireMs: how long it stays, -1 for the server's own choice. soundName:
    // a sound of the freedesktop sound theme the server plays as it shows it (never on an update),
    // empty for none. Main thread.
    virtual quint32 post(const QString& category, const QString& title, const QString& body,
                         Urgency urgency = Urgency::normal, int expireMs = -1, const QString& soundName = {}) = 0;
    // Changes the texts of a notification we posted, in place; never waits on the server. Unknown
    // handles, or 0, are ignored. Main thread.
    virtual void update(quint32 handle, const QString& title, const QString& body) = 0;
    // Takes down a notification we posted; unknown handles, or 0, are ignored. Main thread.
    virtual void close(quint32 handle) = 0;
    // Whether handle is a notification of ours that the server shows or has yet to answer. Main thread.
    virtual bool isPosted(quint32 handle) const = 0;

signals:
    // A genuine answer to one of our notifications: the action's identifier ("default" for a click
    // on the notification itself). Main thread.
    void actionInvoked(const QString& category, const QString& actionIdentifier);
    // The same answer with the handle post() returned, for callers that must tell their
    // notifications apart within a category. Emitted just before actionInvoked.
    void notificationAnswered(quint32 handle, const QString& category, const QString& actionIdentifier);
    // The server took one of ours down by itself (the user closed it, or it expired), not through
    // close(). Main thread.
    void notificationClosed(quint32 handle, const QString& category, DesktopNotifications::CloseReason reason);
    // No server showed a notification post() took (none answered in time, or it refused); the
    // handle is forgotten. Never for one closed before this was known. Always emitted after post()
    // has returned. Main thread.
    void notShown(quint32 handle, const QString& category);
    // Another server owns the notification service now (running), or none does: the notifications
    // the one before showed are forgotten without notificationClosed; posts still awaiting an
    // answer stay. Main thread.
    void serverChanged(bool running);
};

} // namespace kelvara
