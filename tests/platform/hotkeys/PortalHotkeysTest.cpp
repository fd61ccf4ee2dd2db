#include "core/common/Clock.h"
#include "platform/hotkeys/PortalHotkeyRegistrar.h"
#include "support/DesktopSession.h"
#include "support/ShortcutPortalStandIn.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

using FakePortal = test::ShortcutPortalStandIn;
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

// Asks the portal on connection for something it answers in turn and waits until that answer has
// been handled here: every message the portal sent that connection before is handled by then.
bool handledAllSentSoFar(const QDBusConnection& connection)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), kPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.GlobalShortcuts") << QStringLiteral("version");
    QDBusPendingCallWatcher watcher(connection.asyncCall(get));
    bool handled = false;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { handled = true; });
    return test::runUntil([&] { return handled; }) && !watcher.isError();
}

} // namespace

TEST(PortalHotkeys, TriggerTexts)
{
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText('d', HotkeyModifierFlag::shift | HotkeyModifierFlag::command), "SHIFT+LOGO+d");
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText('p', HotkeyModifierFlag::option | HotkeyModifierFlag::command), "ALT+LOGO+p");
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText(0xff0d, HotkeyModifierFlag::control), "CTRL+Return");
    EXPECT_EQ(PortalHotkeyRegistrar::triggerText('/', HotkeyModifierFlag::control), "CTRL+slash");
}

TEST(PortalHotkeys, RegistrationNeverWaitsAndShowsTheBoundTrigger)
{
    KELVARA_ON_PRIVATE_DESKTOP(PortalHotkeys, RegistrationNeverWaitsAndShowsTheBoundTrigger, false)
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("portal-client"));
    ManualClock clock;
    // No portal on the bus: no registrar.
    EXPECT_FALSE(PortalHotkeyRegistrar::create(client, clock));

    FakePortal portal(address);
    portal.answerLater = true;
    portal.boundTrigger = QStringLiteral("Ctrl+Alt+S");
    auto registrar = PortalHotkeyRegistrar::create(client, clock, 60000);
    ASSERT_TRUE(registrar);
    int downs = 0, ups = 0;
    std::vector<HotkeyAnswer> speakAnswers, listenAnswers;
    auto speak = registrar->registerShortcut({QStringLiteral("speak"), QStringLiteral("Speak: dictate")}, 'd',
                                             HotkeyModifierFlag::shift | HotkeyModifierFlag::command, [&] { ++downs; },
                                             [&] { ++ups; }, [&](const HotkeyAnswer& a) { speakAnswers.push_back(a); });
    auto listen = registrar->registerShortcut({QStringLiteral("listen-pause"), QStringLiteral("Listen: pause")}, 'p',
                                              HotkeyModifierFlag::option | HotkeyModifierFlag::command, [] {}, {},
                                              [&](const HotkeyAnswer& a) { listenAnswers.push_back(a); });
    // Both return at once, pending, before the portal has even been asked.
    ASSERT_TRUE(speak.token && listen.token);
    EXPECT_TRUE(speak.pending && listen.pending);
    EXPECT_EQ(portal.bindRequests, 0);
    // The same chord again is refused without asking the portal.
    auto again = registrar->registerShortcut({QStringLiteral("other"), QString()}, 'd',
                                             HotkeyModifierFlag::shift | HotkeyModifierFlag::command, [] {}, {}, nullptr);
    EXPECT_FALSE(again.token);
    EXPECT_EQ(again.refusal, HotkeyRefusal::inUse);

    ASSERT_TRUE(test::runUntil([&] { return portal.bindRequests == 2; }));
    EXPECT_EQ(portal.ids, (QStringList{"speak", "listen-pause"}));
    EXPECT_EQ(portal.descriptions, (QStringList{"Speak: dictate", "Listen: pause"}));
    EXPECT_EQ(portal.triggers, (QStringList{"SHIFT+LOGO+d", "ALT+LOGO+p"}));
    // The desktop takes its time; nothing is answered or delivered meanwhile, not even once all it
    // has sent so far has been handled.
    ASSERT_TRUE(handledAllSentSoFar(client));
    EXPECT_TRUE(speakAnswers.empty());
    portal.key(true, portal.sessions.front(), QStringLiteral("speak"));
    portal.answerNow();
    ASSERT_TRUE(test::runUntil([&] { return speakAnswers.size() == 1 && listenAnswers.size() == 1; }));
    EXPECT_TRUE(speakAnswers.front().bound);
    EXPECT_EQ(speakAnswers.front().trigger, "Ctrl+Alt+S");
    EXPECT_EQ(downs, 0);

    // Activated and Deactivated of our session and id are the press and the release.
    portal.key(true, portal.sessions.front(), QStringLiteral("speak"));
    ASSERT_TRUE(test::runUntil([&] { return downs == 1; }));
    portal.key(false, portal.sessions.front(), QStringLiteral("speak"));
    ASSERT_TRUE(test::runUntil([&] { return ups == 1; }));
    // Another id in our session, or our id in another session, is not this shortcut.
    portal.key(true, portal.sessions.front(), QStringLiteral("listen-pause"));
    portal.key(true, kPath + "/session/other/x", QStringLiteral("speak"));
    // Our own press, sent after them, arrives after them.
    portal.key(true, portal.sessions.front(), QStringLiteral("speak"));
    ASSERT_TRUE(test::runUntil([&] { return downs >= 2; }));
    EXPECT_EQ(downs, 2);
    portal.key(false, portal.sessions.front(), QStringLiteral("speak"));
    ASSERT_TRUE(test::runUntil([&] { return ups == 2; }));

    // Releasing the token closes the session.
    speak.token.reset();
    ASSERT_TRUE(test::runUntil([&] { return portal.closed.contains(portal.sessions.front()); }));
    registrar.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
}

TEST(PortalHotkeys, RefusedSilentOrReleasedRegistrationsEndCleanly)
{
    KELVARA_ON_PRIVATE_DESKTOP(PortalHotkeys, RefusedSilentOrReleasedRegistrationsEndCleanly, false)
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("portal-client"));
    ManualClock clock;
    FakePortal portal(address);
    auto registrar = PortalHotkeyRegistrar::create(client, clock, 60000);
    ASSERT_TRUE(registrar);
    const auto shortcut = [&](quint32 key, std::vector<HotkeyAnswer>& answers) {
        return registrar->registerShortcut({QStringLiteral("speak"), QStringLiteral("Speak")}, key, HotkeyModifierFlag::control,
                                           [] {}, {}, [&answers](const HotkeyAnswer& a) { answers.push_back(a); });
    };

    // The desktop refuses: unbound, and the session is closed.
    portal.refuseBinding = true;
    std::vector<HotkeyAnswer> refused;
    auto a = shortcut('a', refused);
    ASSERT_TRUE(test::runUntil([&] { return refused.size() == 1; }));
    EXPECT_FALSE(refused.front().bound);
    ASSERT_TRUE(test::runUntil([&] { return portal.closed.size() == 1; }));

    // The desktop never answers: past the bound it counts as unbound, and a late answer changes nothing.
    portal.refuseBinding = false;
    portal.answerLater = true;
    std::vector<HotkeyAnswer> silent;
    auto b = shortcut('b', silent);
    ASSERT_TRUE(test::runUntil([&] { return portal.bindRequests == 2; }));
    clock.advance(59000);
    EXPECT_TRUE(silent.empty());
    clock.advance(1000);
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_FALSE(silent.front().bound);
    portal.answerNow();

    // Released before the answer: no answer comes, and the session goes.
    std::vector<HotkeyAnswer> released;
    auto c = shortcut('c', released);
    ASSERT_TRUE(test::runUntil([&] { return portal.bindRequests == 3; }));
    // The portal answered the new session after the late answer: that one has been read by now.
    EXPECT_EQ(silent.size(), 1u);
    c.token.reset();
    portal.answerNow();
    ASSERT_TRUE(test::runUntil([&] { return portal.closed.contains(portal.sessions.back()); }));
    EXPECT_TRUE(released.empty());
    EXPECT_TRUE(registrar->hasService());

    // A portal with nothing behind GlobalShortcuts: no service, said once and remembered.
    portal.offersShortcuts = false;
    std::vector<HotkeyAnswer> unknown;
    auto d = shortcut('d', unknown);
    ASSERT_TRUE(test::runUntil([&] { return unknown.size() == 1; }));
    EXPECT_FALSE(unknown.front().bound);
    EXPECT_TRUE(unknown.front().noService);
    EXPECT_FALSE(registrar->hasService());
    EXPECT_FALSE(shortcut('e', unknown).token);
    registrar.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-client"));
}
