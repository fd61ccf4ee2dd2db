#include "platform/hotkeys/PortalHotkeyRegistrar.h"
#include "support/DesktopSession.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The desktop portal's GlobalShortcuts as a desktop that offers it answers, on its own connection
// to the private bus: sessions, bindings (refused when told), and the key events it sends.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(const QString& address) : bus_(QDBusConnection::connectToBus(address, QStringLiteral("fake-portal")))
    {
        bus_.registerService(kPortal);
        bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
    }
    ~FakePortal() override
    {
        bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
        bus_.unregisterService(kPortal);
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    bool refuseBinding = false;
    QStringList triggers;
    QStringList sessions;
    QStringList closed;

    void key(bool down, const QString& session)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, down ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << QStringLiteral("shortcut") << qulonglong(0) << QVariantMap();
        bus_.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            closed << message.path();
            connection.send(message.createReply());
            return true;
        }
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
            const QString request = requestPath(sender, options.value("handle_token").toString());
            const QString session = kPath + "/session/" + sender + "/" + options.value("session_handle_token").toString();
            sessions << session;
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(request, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            // a(sa{sv}): read the preferred trigger of the one shortcut.
            const QDBusArgument list = message.arguments().at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap properties;
                list.beginStructure();
                list >> id >> properties;
                list.endStructure();
                triggers << properties.value("preferred_trigger").toString();
            }
            list.endArray();
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(3));
            const QString request = requestPath(sender, options.value("handle_token").toString());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(request, refuseBinding ? 1 : 0, {});
            return true;
        }
        return false;
    }

private:
    QString requestPath(const QString& sender, const QString& token) const { return kPath + "/request/" + sender + "/" + token; }
    void respond(const QString& request, uint code, const QVariantMap& results)
    {
        QDBusMessage response = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        bus_.send(response);
    }
    QDBusConnection bus_;
};

} // namespace

TEST(PortalHotkeys, TriggerTexts)
{
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText('d', HotkeyModifierFlag::shift | HotkeyModifierFlag::command), "SHIFT+LOGO+d");
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText('p', HotkeyModifierFlag::option | HotkeyModifierFlag::command), "ALT+LOGO+p");
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText(0xff0d, HotkeyModifierFlag::control), "CTRL+Return");
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText('/', HotkeyModifierFlag::control), "CTRL+slash");
}

TEST(PortalHotkeys, ActivatedAndDeactivatedArePressAndRelease)
{
    KELVARA_ON_PRIVATE_DESKTOP(PortalHotkeys, ActivatedAndDeactivatedArePressAndRelease, false)
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("portal-client"));
    // No portal on the bus: no registrar.
    EXPECT_FALSE(PortalHotkeyRegistrar::create(client, 2000));

    FakePortal portal(address);
    auto registrar = PortalHotkeyRegistrar::create(client, 2000);
    ASSERT_TRUE(registrar);
    int downs = 0, ups = 0;
    auto registration = registrar->registerHotkey('d', HotkeyModifierFlag::shift | HotkeyModifierFlag::command, [&] { ++downs; },
                                                  [&] { ++ups; });
    ASSERT_TRUE(registration.token);
    EXPECT_EQ(portal.triggers, QStringList{"SHIFT+LOGO+d"});
    ASSERT_EQ(portal.sessions.size(), 1);
    // The same chord again is refused without asking the portal.
    auto again = registrar->registerHotkey('d', HotkeyModifierFlag::shift | HotkeyModifierFlag::command, [] {});
    EXPECT_FALSE(again.token);
    EXPECT_EQ(again.refusal, HotkeyRefusal::inUse);
    EXPECT_EQ(portal.sessions.size(), 1);

    portal.key(true, portal.sessions.front());
    ASSERT_TRUE(test::runUntil([&] { return downs == 1; }));
    portal.key(false, portal.sessions.front());
    ASSERT_TRUE(test::runUntil([&] { return ups == 1; }));
    EXPECT_EQ(downs, 1);
    // Another session's events are not ours.
    portal.key(true, kPath + "/session/other/x");
    test::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(downs, 1);

    // Releasing the token closes the session.
    registration.token.reset();
    ASSERT_TRUE(test::runUntil([&] { return portal.closed == portal.sessions; }));

    // A binding the desktop refuses holds nothing.
    portal.refuseBinding = true;
    auto refused = registrar->registerHotkey('k', HotkeyModifierFlag::control, [] {});
    EXPECT_FALSE(refused.token);
    EXPECT_EQ(refused.refusal, HotkeyRefusal::unsupported);
    ASSERT_TRUE(test::runUntil([&] { return portal.closed.size() == 2; }));
    registrar.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
}
