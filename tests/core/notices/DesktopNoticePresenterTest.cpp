/*
 * Checks that DesktopNoticePresenter turns NotificationPanel notices into desktop notifications
 * whose only action is the notice's button, and keeps the two in step. Clicking the action runs
 * the notice's action and clears the panel, while a default click clears it without running
 * anything. The panel's duration running out closes the notification. Answers to a replaced
 * notification, or under another category, reach nothing. Without a server the notice remains as
 * panel state, and the window draws it only when the windowMayShow callback allows.
 */
#include "core/common/Clock.h"
#include "core/notices/DesktopNoticePresenter.h"
#include "core/notices/NotificationPanel.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// Records window calls by notice title only, which is enough to tell which notice was drawn and
// when it was closed.
struct RecordingPresenter : NoticePresenter {
    QStringList calls;
    void presentNotice(const Notice& notice) override { calls << QStringLiteral("present ") + notice.title; }
    void closeNotice() override { calls << QStringLiteral("close"); }
};

class DesktopNoticePresenterTest : public ::testing::Test {
protected:
    void showNotice(const QString& title, double seconds, std::optional<QString> button = std::nullopt,
                    std::function<void()> action = nullptr)
    {
        panel.show(QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, title,
                   QStringLiteral("body"), button, std::move(action), seconds);
        test::processEvents();
    }

    ManualClock clock;
    NotificationPanel panel{clock};
    FakeDesktopNotifications desktop;
    RecordingPresenter window;
    bool windowMayShow = false;
    // The lambda reads windowMayShow each time it is called, so a test can flip the field between
    // shows and the presenter sees the new value.
    DesktopNoticePresenter presenter{panel, desktop, &window, [this] { return windowMayShow; }};
};

} // namespace

TEST_F(DesktopNoticePresenterTest, NoticeBecomesANotificationWhoseActionIsTheButton)
{
    int opened = 0;
    showNotice(QStringLiteral("Couldn't insert your text"), 8, QStringLiteral("Open Settings"), [&] { ++opened; });

    ASSERT_EQ(desktop.sent.size(), 1);
    const auto& sent = desktop.sent.first();
    EXPECT_EQ(sent.category, DesktopNoticePresenter::category);
    EXPECT_EQ(sent.title, QStringLiteral("Couldn't insert your text"));
    EXPECT_EQ(sent.body, QStringLiteral("body"));
    ASSERT_EQ(sent.actions.size(), 1);
    // The button is offered under the presenter's fixed primaryActionIdentifier, while the button
    // text becomes the action's title.
    EXPECT_EQ(sent.actions.first().identifier, DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(sent.actions.first().title, QStringLiteral("Open Settings"));
    EXPECT_TRUE(window.calls.isEmpty());

    desktop.invoke(presenter.notificationId(), DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(panel.current().has_value());
    // The server took it down with the click; the timer running out later changes nothing.
    clock.advanceSeconds(10);
    EXPECT_EQ(opened, 1);
    // An empty closed list shows the presenter sends no close request for a notification already
    // gone once the panel's timer ends.
    EXPECT_TRUE(desktop.closed.isEmpty());

    // A notice without a button offers no action of an earlier one.
    showNotice(QStringLiteral("Saved"), 4);
    ASSERT_EQ(desktop.sent.size(), 2);
    // Without a button the posted notification has no actions at all, so the first notice's Open
    // Settings is not carried over.
    EXPECT_TRUE(desktop.sent.last().actions.isEmpty());
}

TEST_F(DesktopNoticePresenterTest, AnswersToAReplacedNotificationAreIgnoredAndClosingFollowsThePanel)
{
    int firstRuns = 0, secondRuns = 0;
    showNotice(QStringLiteral("first"), 8, QStringLiteral("Open"), [&] { ++firstRuns; });
    const quint32 first = presenter.notificationId();
    showNotice(QStringLiteral("second"), 8, QStringLiteral("Open"), [&] { ++secondRuns; });
    const quint32 second = presenter.notificationId();
    ASSERT_NE(first, second);
    // Replacing the notice closes exactly the first notification, and the distinct ids let the
    // test tell the two answers apart.
    EXPECT_EQ(desktop.closed, QList<quint32>{first});

    // The first notification's button must not run the second notice's action.
    desktop.invoke(first, DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(firstRuns + secondRuns, 0);
    ASSERT_TRUE(panel.current().has_value());
    // Another category's answer with a matching action is not ours either.
    emit desktop.notificationAnswered(second, QStringLiteral("MEETING_AUTO_STOP"), DesktopNoticePresenter::primaryActionIdentifier);
    EXPECT_EQ(secondRuns, 0);

    // A click on the notification itself closes the notice without running its action.
    desktop.invoke(second, QStringLiteral("default"));
    EXPECT_EQ(secondRuns, 0);
    EXPECT_FALSE(panel.current().has_value());

    // The panel's duration runs out: the notification goes with it.
    showNotice(QStringLiteral("third"), 3);
    const quint32 third = presenter.notificationId();
    // Advancing 3.1 seconds leaves margin past the three-second duration. Once nothing is shown,
    // the presenter reports id 0.
    clock.advanceSeconds(3.1);
    EXPECT_EQ(desktop.closed.last(), third);
    EXPECT_EQ(presenter.notificationId(), 0u);
}

TEST_F(DesktopNoticePresenterTest, WithoutAServerTheWindowIsDrawnOnlyWhereItTakesNoFocus)
{
    desktop.serverRunning = false;
    struct Case {
        bool windowMayShow;
        QStringList expectedCalls;
    };
    const Case cases[] = {
        {false, {}},
        {true, {QStringLiteral("present n"), QStringLiteral("close")}},
    };
    for (const Case& c : cases) {
        window.calls.clear();
        windowMayShow = c.windowMayShow;
        showNotice(QStringLiteral("n"), 2);
        // The notice is kept as state either way, and closes on time.
        EXPECT_TRUE(panel.current().has_value());
        EXPECT_EQ(presenter.showsFallback(), c.windowMayShow);
        // 2.1 seconds outlasts the two-second notice. With windowMayShow false the window gets
        // neither a present nor a close call.
        clock.advanceSeconds(2.1);
        EXPECT_FALSE(panel.current().has_value());
        EXPECT_EQ(window.calls, c.expectedCalls) << c.windowMayShow;
    }
    // An empty sent list after both cases shows that no post is attempted while serverRunning is
    // false.
    EXPECT_TRUE(desktop.sent.isEmpty());
}
