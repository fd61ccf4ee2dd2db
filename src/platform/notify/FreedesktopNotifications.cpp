#include "platform/notify/FreedesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcNotifications, "com.kelvara.notifications")

namespace kelvara {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifications& DesktopNotifications::system()
{
    static auto* notifications = new FreedesktopNotifications(QDBusConnection::sessionBus());
    return *notifications;
}

FreedesktopNotifications::FreedesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : DesktopNotifications(parent), bus_(bus),
      watcher_(new QDBusServiceWatcher(serviceName, bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { ownerChanged(newOwner); });
    if (bus_.isConnected() && bus_.interface()) {
        const QDBusReply<QString> owner = bus_.interface()->serviceOwner(serviceName);
        if (owner.isValid())
            owner_ = owner.value();
    }
    // Matched on path and interface; the sender is checked per message, since the owner can change.
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                 SLOT(onActionInvoked(uint, QString, QDBusMessage)));
    bus_.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                 SLOT(onNotificationClosed(uint, uint, QDBusMessage)));
}

void FreedesktopNotifications::ownerChanged(const QString& newOwner)
{
    if (newOwner == owner_)
        return;
    // Ids are the old server's: a new owner's numbers mean other notifications.
    owner_ = newOwner;
    posted_.clear();
}

void FreedesktopNotifications::setCategoryActions(const QString& category, const QList<NotificationAction>& actions)
{
    actions_.insert(category, actions);
}

QDBusMessage FreedesktopNotifications::notifyCall(const QString& category, quint32 replaces, const QString& title,
                                                  const QString& body, Urgency urgency) const
{
    QStringList actions{QStringLiteral("default"), QString()};
    for (const auto& action : actions_.value(category))
        actions << action.identifier << action.title;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), category);
    if (urgency != Urgency::normal)
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(urgency)));
    call << QStringLiteral("Kelvara") << uint(replaces) << QString() << title << body << actions << hints << int(-1);
    return call;
}

quint32 FreedesktopNotifications::post(const QString& category, const QString& title, const QString& body, Urgency urgency)
{
    const QDBusMessage call = notifyCall(category, 0, title, body, urgency);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCInfo(lcNotifications) << "No notification server took the notification";
        return 0;
    }
    // The reply came from whoever owns the name now.
    if (!reply.service().isEmpty() && reply.service() != owner_)
        ownerChanged(reply.service());
    const quint32 id = reply.arguments().first().toUInt();
    if (id != 0)
        posted_.insert(id, Posted{category, urgency});
    return id;
}

void FreedesktopNotifications::update(quint32 id, const QString& title, const QString& body)
{
    const auto it = posted_.constFind(id);
    if (it == posted_.constEnd())
        return;
    bus_.asyncCall(notifyCall(it->category, id, title, body, it->urgency));
}

void FreedesktopNotifications::close(quint32 id)
{
    if (!posted_.remove(id))
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << uint(id);
    // Nothing waits on the answer: a server that is gone has closed it anyway.
    bus_.asyncCall(call);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey, const QDBusMessage& message)
{
    if (owner_.isEmpty() || message.service() != owner_)
        return; // anyone on the bus can send this signal; only the server's counts
    const auto it = posted_.constFind(id);
    if (it == posted_.constEnd())
        return;
    const QString category = it->category;
    emit notificationAnswered(id, category, actionKey);
    emit actionInvoked(category, actionKey);
}

void FreedesktopNotifications::onNotificationClosed(uint id, uint, const QDBusMessage& message)
{
    if (!owner_.isEmpty() && message.service() == owner_)
        posted_.remove(id);
}

} // namespace kelvara
