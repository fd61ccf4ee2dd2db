/*
 * Treats notifications as allowed exactly while some process owns org.freedesktop.Notifications on
 * the session bus. The bus is checked on every call, and each callback runs on the calling thread
 * before the method returns.
 */
#include "platform/notifications/NotificationAuthorization.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace kelvara {

bool DBusNotificationAuthorization::serverAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A session bus that is not connected, or that has no bus interface, counts as having no
    // server.
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

void DBusNotificationAuthorization::settings(std::function<void(Settings)> done)
{
    if (serverAvailable())
        done(Settings{Status::authorized, AlertStyle::alert});
    else
        done(Settings{Status::denied, AlertStyle::none});
}

void DBusNotificationAuthorization::requestAuthorization(std::function<void(bool)> done) { done(serverAvailable()); }

} // namespace kelvara
