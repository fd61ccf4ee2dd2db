/*
 * Runs the notification step of the onboarding flow against a real D-Bus session rather than
 * scripted notification services. Each test starts a private session bus and points
 * DBUS_SESSION_BUS_ADDRESS at it before building the bus-backed model, so the user's own bus is
 * never touched. BusFlow reuses OnboardingWorld's scripted services and swaps only the
 * notification authorization and delivery for bus-backed ones, in a second model beside the
 * scripted one. With a fake notification server on the bus, the request is granted and one test
 * notification arrives a second later; with no server, the request is refused and nothing is
 * scheduled.
 */
#include "OnboardingWorld.h"

#include "platform/notify/FreedesktopNotifications.h"
#include "support/NotificationServerProcess.h"
#include "support/PrivateSessionBus.h"

#include <QDBusConnection>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// The flow over the session bus's notification layer instead of the scripted one.
struct BusFlow : OnboardingWorld {
    DBusNotificationAuthorization busAuthorization;
    std::unique_ptr<FreedesktopNotifications> busNotifications;
    std::unique_ptr<OnboardingModel> busModel;

    // Called only after the test has set the bus address, so the session connection taken here
    // reaches the private bus.
    void makeBusModel()
    {
        busNotifications = std::make_unique<FreedesktopNotifications>(QDBusConnection::sessionBus());
        busModel = std::make_unique<OnboardingModel>(
            OnboardingModel::Services{audio, permissions, busAuthorization, *busNotifications, browser, modelDownload,
                                      relauncher, defaults, clock},
            OnboardingModel::Hooks{});
    }
};

TEST(OnboardingOnTheBus, ANotificationServerGrantsAndShowsTheTestNotificationOnce)
{
    PrivateSessionBus bus;
    KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    NotificationServerProcess server;
    ASSERT_TRUE(server.start(QStringLiteral(KELVARA_FAKE_NOTIFICATION_SERVER), bus.address));

    BusFlow flow;
    flow.makeBusModel();
    flow.busModel->requestNotificationPermission();
    ASSERT_TRUE(runUntil([&] { return flow.busModel->phase() == Phase::browserExplain; }));
    EXPECT_TRUE(flow.busModel->notificationsGranted());
    // The manual clock stops one millisecond short of the one-second delay, so the server must
    // have logged no notify call yet; the final millisecond sends it.
    flow.clock.advance(999);
    processEvents();
    EXPECT_EQ(server.lines().filter(QStringLiteral("notify")).size(), 0);
    flow.clock.advance(1);
    ASSERT_TRUE(server.waitFor(QStringLiteral("notify 1 onboarding-test Kelvara is ready")));
    // The server logs the expiry it was given; -1 is the notification spec's value for the
    // server's default timeout.
    EXPECT_TRUE(server.waitFor(QStringLiteral("expire -1 onboarding-test")));
    // Five more seconds prove the notification is sent once: the count of notify lines is still
    // one.
    flow.clock.advance(5000);
    processEvents();
    EXPECT_EQ(server.lines().filter(QStringLiteral("notify")).size(), 1);
}

TEST(OnboardingOnTheBus, WithoutANotificationServerTheRequestIsRefused)
{
    PrivateSessionBus bus;
    KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());

    BusFlow flow;
    flow.makeBusModel();
    flow.busModel->requestNotificationPermission();
    ASSERT_TRUE(runUntil([&] { return flow.busModel->phase() == Phase::browserExplain; }));
    EXPECT_FALSE(flow.busModel->notificationsGranted());
    // A refusal leaves the clock with no timer, unlike a grant, which schedules the test
    // notification.
    EXPECT_EQ(flow.clock.pendingTimers(), 0) << "no test notification is scheduled";

    // The done step reads the same answer.
    flow.busModel->refreshPermissionStatus();
    flow.settle();
    EXPECT_FALSE(flow.busModel->notificationsGranted());
}

} // namespace
