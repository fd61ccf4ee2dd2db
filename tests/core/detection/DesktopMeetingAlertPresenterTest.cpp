#include "DetectionFixture.h"

#include "core/detection/DesktopMeetingAlertPresenter.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// The window the offer falls back to, as a list of what it was asked to do.
struct RecordingAlertWindow : MeetingAlertPresenter {
    void presentAlert(const QString& appName) override { calls << QStringLiteral("present ") + appName; }
    void closeAlert() override { calls << QStringLiteral("close"); }
    QStringList calls;
};

class DesktopMeetingOffer : public ::testing::Test {
protected:
    void offer(const QString& name)
    {
        desk.alert->showMeetingDetected(name, {});
        test::processEvents();
    }

    DetectionDesk desk;
    FakeDesktopNotifications desktop;
    RecordingAlertWindow window;
    bool windowMayShow = false;
    DesktopMeetingAlertPresenter presenter{*desk.alert, desktop, &window, [this] { return windowMayShow; }};
};

} // namespace

TEST_F(DesktopMeetingOffer, TheCallIsANotificationWhoseActionsAreThePanelsButtons)
{
    struct Case {
        const char* action;
        int copies;
        size_t starts;
    };
    const Case cases[] = {
        {"START", 0, 1},
        {"COPY_NOTICE_AND_START", 1, 1},
        {"default", 0, 0}, // a click on the notification itself takes the offer away
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        desk.copies = 0;
        desk.starts.clear();
        const qsizetype closed = desktop.closed.size();
        offer(QStringLiteral("Zoom"));

        ASSERT_FALSE(desktop.sent.isEmpty());
        const auto& sent = desktop.sent.last();
        EXPECT_EQ(sent.category, DesktopMeetingAlertPresenter::category);
        EXPECT_EQ(sent.title, QStringLiteral("Zoom meeting detected"));
        EXPECT_EQ(sent.body, QStringLiteral("Kelvara"));
        EXPECT_EQ(sent.expireMs, 30000);
        // The panel would have rung as it opened; the desktop plays its own sound instead.
        EXPECT_EQ(sent.soundName, QStringLiteral("message-new-instant"));
        ASSERT_EQ(sent.actions.size(), 2);
        EXPECT_EQ(sent.actions.at(0).identifier, DesktopMeetingAlertPresenter::copyAndStartActionIdentifier);
        EXPECT_EQ(sent.actions.at(0).title, QStringLiteral("Copy Consent Notice & Start"));
        EXPECT_EQ(sent.actions.at(1).identifier, DesktopMeetingAlertPresenter::startActionIdentifier);
        EXPECT_EQ(sent.actions.at(1).title, QStringLiteral("Start"));
        EXPECT_TRUE(window.calls.isEmpty()) << "no window of ours may open";

        const quint32 shown = presenter.notificationId();
        desktop.invoke(shown, QString::fromLatin1(c.action));
        EXPECT_EQ(desk.copies, c.copies);
        EXPECT_EQ(desk.starts.size(), c.starts);
        EXPECT_FALSE(desk.alert->isShown());
        // Some servers leave a notification up after one of its actions is chosen: the answered
        // offer is taken down by us, or it stays on screen with buttons that do nothing.
        EXPECT_EQ(desktop.closed.mid(closed), QList<quint32>{shown});
        EXPECT_FALSE(desktop.shows(shown));
        EXPECT_EQ(presenter.notificationId(), 0u);
    }
}

TEST_F(DesktopMeetingOffer, TheNotificationLivesAndGoesAsThePanelDoes)
{
    offer(QStringLiteral("Zoom"));
    const quint32 zoom = presenter.notificationId();
    desk.pass(10);
    offer(QStringLiteral("Teams"));
    const quint32 teams = presenter.notificationId();
    ASSERT_NE(zoom, teams);
    EXPECT_EQ(desktop.closed, QList<quint32>{zoom});
    // The replaced offer's button starts nothing.
    desktop.invoke(zoom, DesktopMeetingAlertPresenter::startActionIdentifier);
    EXPECT_TRUE(desk.starts.empty());
    EXPECT_TRUE(desk.alert->isShown());

    // Thirty seconds after the latest offer it goes, and nothing starts.
    desk.pass(29.5);
    EXPECT_TRUE(desk.alert->isShown());
    desk.pass(0.6);
    EXPECT_FALSE(desk.alert->isShown());
    EXPECT_EQ(desktop.closed.last(), teams);
    EXPECT_TRUE(desk.starts.empty());

    // The user closes it on the desktop: the panel closes too, copying and starting nothing.
    offer(QStringLiteral("Zoom"));
    desktop.dismiss(presenter.notificationId());
    EXPECT_FALSE(desk.alert->isShown());
    EXPECT_EQ(presenter.notificationId(), 0u);
    desk.pass(31);
    EXPECT_TRUE(desk.starts.empty());
    EXPECT_EQ(desk.copies, 0);
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(DesktopMeetingOffer, WithoutAServerTheWindowOffersOnlyWhereItTakesNoFocus)
{
    desktop.serverRunning = false;
    struct Case {
        bool windowMayShow;
        QStringList expectedCalls;
    };
    const Case cases[] = {
        {false, {}},
        {true, {QStringLiteral("present Zoom"), QStringLiteral("close")}},
    };
    for (const Case& c : cases) {
        window.calls.clear();
        windowMayShow = c.windowMayShow;
        offer(QStringLiteral("Zoom"));
        // The offer is the panel's state either way, and goes on time.
        EXPECT_TRUE(desk.alert->isShown());
        EXPECT_EQ(presenter.showsFallback(), c.windowMayShow);
        desk.pass(30.1);
        EXPECT_FALSE(desk.alert->isShown());
        EXPECT_EQ(window.calls, c.expectedCalls) << c.windowMayShow;
    }
    EXPECT_TRUE(desktop.sent.isEmpty());
}
