#include "core/common/Clock.h"
#include "core/notices/DesktopCountdownPresenter.h"
#include "core/notices/DesktopNoticePresenter.h"
#include "platform/notify/FreedesktopNotifications.h"
#include "support/NotificationServerProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// The server on the test's bus.
class ServerProcess : public test::NotificationServerProcess {
public:
    bool start(const QString& address, const QString& firstId = QStringLiteral("0"))
    {
        return NotificationServerProcess::start(QStringLiteral(KELVARA_FAKE_NOTIFICATION_SERVER), address, firstId);
    }
};

// A private bus with the stand-in server, our connection and another client's.
class NotificationBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        KELVARA_REQUIRE_STARTED(bus.start(), bus.error);
        ASSERT_TRUE(server.start(bus.address));
        client = QDBusConnection::connectToBus(bus.address, QStringLiteral("kelvara-client"));
        intruder = QDBusConnection::connectToBus(bus.address, QStringLiteral("kelvara-intruder"));
        ASSERT_TRUE(client.isConnected());
        ASSERT_TRUE(intruder.isConnected());
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("kelvara-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("kelvara-intruder"));
    }

    // The server reports a click on action of notification id, as when the user makes it.
    void serverInvokes(quint32 id, const QString& action)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(FreedesktopNotifications::serviceName,
                                                           QStringLiteral("/org/freedesktop/Notifications"),
                                                           QStringLiteral("org.freedesktop.Notifications"),
                                                           QStringLiteral("TestInvoke"));
        call << id << action;
        intruder.call(call);
    }
    // Another client on the bus sends the server's signal itself.
    void intruderForges(quint32 id, const QString& action)
    {
        QDBusMessage forged = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        forged << id << action;
        intruder.send(forged);
    }

    test::PrivateSessionBus bus;
    ServerProcess server;
    QDBusConnection client{QStringLiteral("kelvara-client")};
    QDBusConnection intruder{QStringLiteral("kelvara-intruder")};
};

} // namespace

TEST_F(NotificationBus, OnlyTheServersAnswersToOurNotificationsCount)
{
    {
        FreedesktopNotifications notifications(client);
        ASSERT_FALSE(notifications.currentOwner().isEmpty());
        notifications.setCategoryActions(QStringLiteral("MEETING_AUTO_STOP"),
                                         {{QStringLiteral("KEEP_RECORDING"), QStringLiteral("Keep Recording")}});
        QStringList received;
        QObject::connect(&notifications, &DesktopNotifications::actionInvoked,
                         [&](const QString& category, const QString& action) { received << category + QLatin1Char('/') + action; });

        const quint32 id = notifications.post(QStringLiteral("MEETING_AUTO_STOP"), QStringLiteral("Zoom closed"), {});
        ASSERT_GT(id, 0u);

        // Someone else on the bus sends the same signal for our id: ignored.
        intruderForges(id, QStringLiteral("STOP_NOW"));
        // The server answers for an id we never posted: ignored.
        serverInvokes(id + 100, QStringLiteral("STOP_NOW"));
        // The server answers for ours: routed. It comes last, so once it is here the others were seen.
        serverInvokes(id, QStringLiteral("KEEP_RECORDING"));
        ASSERT_TRUE(test::runUntil([&] { return !received.isEmpty(); }));
        test::processEvents();
        EXPECT_EQ(received, QStringList{QStringLiteral("MEETING_AUTO_STOP/KEEP_RECORDING")});

        // A new server owns the name: the old ids mean nothing to it.
        server.stop();
        ServerProcess replacement;
        ASSERT_TRUE(replacement.start(bus.address, QStringLiteral("500")));
        ASSERT_TRUE(test::runUntil([&] { return notifications.postedCount() == 0; }));
        const quint32 next = notifications.post(QStringLiteral("MEETING_AUTO_STOP"), {}, {});
        ASSERT_GT(next, 500u);
        serverInvokes(id, QStringLiteral("KEEP_RECORDING")); // the old server's id
        serverInvokes(next, QStringLiteral("default"));
        ASSERT_TRUE(test::runUntil([&] { return received.size() == 2; }));
        test::processEvents();
        EXPECT_EQ(received.last(), QStringLiteral("MEETING_AUTO_STOP/default"));
        EXPECT_EQ(received.size(), 2);
    }
}

TEST_F(NotificationBus, NoticeReachesTheUserAsANotificationAndOnlyTheServerPressesItsButton)
{
    {
        ManualClock clock;
        NotificationPanel panel(clock);
        FreedesktopNotifications notifications(client);
        DesktopNoticePresenter presenter(panel, notifications);
        int opened = 0;
        panel.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                   QStringLiteral("Couldn't insert your text"), QStringLiteral("Your text is on the clipboard."),
                   QStringLiteral("Open Settings"), [&] { ++opened; }, 8);
        ASSERT_TRUE(test::runUntil([&] { return presenter.notificationId() != 0; }));
        const QString id = QString::number(presenter.notificationId());
        EXPECT_TRUE(server.waitFor(QStringLiteral("notify 1 KELVARA_NOTICE Couldn't insert your text")));
        EXPECT_TRUE(server.waitFor(QStringLiteral("actions %1 default=|PRIMARY=Open Settings").arg(id)))
            << server.lines().join(QLatin1Char('\n')).toStdString();

        // Were it taken, this click would close the notice, and the server's press below would find none.
        intruderForges(presenter.notificationId(), QStringLiteral("default"));
        serverInvokes(presenter.notificationId(), QStringLiteral("PRIMARY"));
        // The server's answer comes after the forged one, so once the action ran both were seen.
        ASSERT_TRUE(test::runUntil([&] { return opened > 0; }));
        test::processEvents();
        EXPECT_EQ(opened, 1);
        EXPECT_FALSE(panel.current().has_value());

        // A notice that runs out is taken off the desktop.
        panel.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, QStringLiteral("Saved"), {},
                   std::nullopt, nullptr, 3);
        ASSERT_TRUE(test::runUntil([&] { return presenter.notificationId() != 0; }));
        const QString second = QString::number(presenter.notificationId());
        EXPECT_TRUE(server.waitFor(QStringLiteral("actions %1 default=").arg(second)));
        clock.advanceSeconds(3.1);
        EXPECT_TRUE(server.waitFor(QStringLiteral("close %1").arg(second)));

        // The countdown is changed in place, under the id the server gave it.
        MeetingEndPanel countdowns(clock);
        DesktopCountdownPresenter countdownPresenter(countdowns, notifications);
        countdowns.show(QStringLiteral("Zoom closed"), 30, MeetingEndPanel::CountdownConclusion::stopsRecording, [] {}, [] {});
        ASSERT_TRUE(test::runUntil([&] { return countdownPresenter.notificationId() != 0; }));
        const QString countdown = QString::number(countdownPresenter.notificationId());
        EXPECT_TRUE(server.waitFor(QStringLiteral("notify 2 KELVARA_MEETING_END Meeting ended?")));
        EXPECT_TRUE(server.waitFor(QStringLiteral("actions %1 default=|KEEP_GOING=Keep Going|STOP=Stop").arg(countdown)));
        clock.advanceSeconds(1);
        EXPECT_TRUE(server.waitFor(QStringLiteral("update %1 Zoom closed. Stopping in 29s").arg(countdown)))
            << server.lines().join(QLatin1Char('\n')).toStdString();
    }
}
