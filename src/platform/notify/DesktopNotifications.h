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
// Linux implementation: org.freedesktop.Notifications over the session bus. An answer counts only
// when it comes from the current owner of that name and names a notification we posted (the
// record of those is emptied whenever the owner changes).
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
    // Posts a notification of the category; its id, or 0 when no server took it. Main thread.
    virtual quint32 post(const QString& category, const QString& title, const QString& body,
                         Urgency urgency = Urgency::normal) = 0;
    // Changes the texts of a notification we posted, in place; never waits on the server. Ids we did
    // not post, or 0, are ignored. Main thread.
    virtual void update(quint32 id, const QString& title, const QString& body) = 0;
    // Takes down a notification we posted; ids we did not post, or 0, are ignored. Main thread.
    virtual void close(quint32 id) = 0;

signals:
    // A genuine answer to one of our notifications: the action's identifier ("default" for a click
    // on the notification itself). Main thread.
    void actionInvoked(const QString& category, const QString& actionIdentifier);
    // The same answer with the id post() returned, for callers that must tell their notifications
    // apart within a category. Emitted just before actionInvoked.
    void notificationAnswered(quint32 id, const QString& category, const QString& actionIdentifier);
};

} // namespace kelvara
