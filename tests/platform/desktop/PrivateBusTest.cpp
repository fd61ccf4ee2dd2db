#include "support/DesktopSession.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

QStringList activatableNames(const QString& address)
{
    const QString name = QStringLiteral("activatable-probe");
    QStringList names;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        const QDBusReply<QStringList> reply = bus.interface()->call(QStringLiteral("ListActivatableNames"));
        if (reply.isValid())
            names = reply.value();
    }
    QDBusConnection::disconnectFromBus(name);
    return names;
}

} // namespace

// A desktop's portal and notification daemon are installed as session services in the user's and
// the system's data folders; a test's bus must never start them, or a test that expects none finds
// one. Only the accessibility bus and dconf, which the accessibility tests ask for, may come.
TEST(PrivateBuses, StartOnlyTheTestsOwnServices)
{
    const QString userShare = qEnvironmentVariable("XDG_DATA_HOME");
    const QString systemShare = test::makeTempDir(QStringLiteral("share"));
    for (const QString& share : {userShare, systemShare}) {
        const QString services = share + QStringLiteral("/dbus-1/services");
        ASSERT_TRUE(QDir().mkpath(services));
        for (const char* service : {"org.freedesktop.portal.Desktop", "org.freedesktop.Notifications"}) {
            QFile file(services + QLatin1Char('/') + QLatin1String(service) + QStringLiteral(".service"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("[D-BUS Service]\nName=") + service + "\nExec=/bin/false\n");
        }
    }
    // The machine's own folders stay in the list: a portal installed here counts too.
    qputenv("XDG_DATA_DIRS", (systemShare + QStringLiteral(":/usr/local/share:/usr/share")).toUtf8());

    test::PrivateSessionBus bus;
    KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
    test::DesktopSession desktop;
    KELVARA_REQUIRE_STARTED(desktop.start(false), desktop.error());

    const QStringList allowed{QStringLiteral("org.freedesktop.DBus"), QStringLiteral("org.a11y.Bus"), QStringLiteral("ca.desrt.dconf")};
    const bool haveLauncher = QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
    const struct {
        const char* what;
        QString address;
    } buses[] = {{"private bus", bus.address}, {"private desktop", desktop.busAddress()}};
    for (const auto& b : buses) {
        const QStringList names = activatableNames(b.address);
        ASSERT_TRUE(names.contains(QStringLiteral("org.freedesktop.DBus"))) << b.what;
        for (const QString& name : names)
            EXPECT_TRUE(allowed.contains(name)) << b.what << " would start " << name.toStdString();
        if (haveLauncher) {
            EXPECT_TRUE(names.contains(QStringLiteral("org.a11y.Bus"))) << b.what;
        }
    }
}
