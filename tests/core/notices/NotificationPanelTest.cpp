#include "core/common/Clock.h"
#include "core/common/SettingsLinks.h"
#include "core/notices/NotificationPanel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;

namespace {

// Records what the widget side would be asked to do.
struct RecordingPresenter : NoticePresenter {
    QStringList calls;
    void presentNotice(const Notice& notice) override { calls << QStringLiteral("present ") + notice.title; }
    void closeNotice() override { calls << QStringLiteral("close"); }
};

class NotificationPanelTest : public ::testing::Test {
protected:
    void SetUp() override { panel.setPresenter(&presenter); }

    void showNotice(const QString& title, double seconds, std::optional<QString> button = std::nullopt,
                    std::function<void()> action = nullptr)
    {
        panel.show(QStringLiteral("checkmark.circle.fill"), NoticeColor::systemGreen, title, QStringLiteral("body"),
                   button, std::move(action), seconds);
    }

    ManualClock clock;
    NotificationPanel panel{clock};
    RecordingPresenter presenter;
};

} // namespace

TEST_F(NotificationPanelTest, ShowIsQueuedEvenFromTheMainThread)
{
    showNotice(QStringLiteral("A"), 5);
    EXPECT_FALSE(panel.current().has_value());
    test::processEvents();
    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(panel.current()->title, QStringLiteral("A"));
    EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemGreen);
    EXPECT_EQ(presenter.calls, QStringList{QStringLiteral("present A")});
}

TEST_F(NotificationPanelTest, SecondNoticeFromABackgroundThreadReplacesTheFirstAndKeepsItsOwnDuration)
{
    std::thread worker([this] {
        showNotice(QStringLiteral("first"), 2);
        showNotice(QStringLiteral("second"), 8);
    });
    worker.join();
    ASSERT_TRUE(test::runUntil([&] { return panel.shownCount() == 2; }));

    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(panel.current()->title, QStringLiteral("second"));
    // Every notice, also one replacing another, plays the alert sound once.
    EXPECT_EQ(panel.shownCount(), 2);
    EXPECT_EQ(presenter.calls, (QStringList{QStringLiteral("present first"), QStringLiteral("close"),
                                            QStringLiteral("present second")}));

    clock.advanceSeconds(2.5); // the first notice's duration has passed; its timer must not close the second
    ASSERT_TRUE(panel.current().has_value());
    EXPECT_EQ(panel.current()->title, QStringLiteral("second"));

    clock.advanceSeconds(5.4);
    EXPECT_TRUE(panel.current().has_value());
    clock.advanceSeconds(0.1);
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(presenter.calls.last(), QStringLiteral("close"));
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(NotificationPanelTest, PrimaryButtonNeedsBothTitleAndAction)
{
    struct Case {
        std::optional<QString> title;
        bool withAction;
        bool expected;
    };
    const Case cases[] = {
        {QStringLiteral("Open"), true, true},
        {QStringLiteral("Open"), false, false},
        {std::nullopt, true, false},
        {std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        int runs = 0;
        showNotice(QStringLiteral("n"), 10, c.title, c.withAction ? std::function<void()>([&] { ++runs; }) : nullptr);
        test::processEvents();
        ASSERT_TRUE(panel.current().has_value());
        EXPECT_EQ(panel.current()->hasPrimaryButton(), c.expected) << c.title.value_or(QStringLiteral("<none>")).toStdString();
        panel.pressPrimary();
        // Without a primary button there is nothing to press: the notice stays and no action runs.
        EXPECT_EQ(panel.current().has_value(), !c.expected);
        EXPECT_EQ(runs, c.expected ? 1 : 0);
        panel.dismiss();
    }
}

TEST_F(NotificationPanelTest, PrimaryButtonRunsTheActionOnceAndClosesWithoutTheTimerFiringLater)
{
    int runs = 0;
    int closes = 0;
    QObject::connect(&panel, &NotificationPanel::noticeClosed, [&] { ++closes; });
    showNotice(QStringLiteral("Download"), 12, QStringLiteral("Download Model"), [&] {
        ++runs;
        // The action runs while the notice is still up; the panel closes after it.
        EXPECT_TRUE(panel.current().has_value());
    });
    test::processEvents();
    panel.pressPrimary();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(closes, 1);

    panel.pressPrimary();
    clock.advanceSeconds(30);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(presenter.calls, (QStringList{QStringLiteral("present Download"), QStringLiteral("close")}));
}

TEST_F(NotificationPanelTest, DismissClosesOnceAndIsHarmlessWhenIdle)
{
    int closes = 0;
    QObject::connect(&panel, &NotificationPanel::noticeClosed, [&] { ++closes; });
    panel.dismiss();
    EXPECT_EQ(closes, 0);

    showNotice(QStringLiteral("A"), 5);
    test::processEvents();
    panel.dismiss();
    panel.dismiss();
    clock.advanceSeconds(10);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(panel.current().has_value());
}

TEST_F(NotificationPanelTest, TextInsertionNoticeOpensTheGivenSettingsLink)
{
    QStringList opened;
    SettingsLinks::setOpener([&](const QString& url) { opened << url; });
    const QString url = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    panel.showTextInsertionBlocked(url);
    test::processEvents();

    ASSERT_TRUE(panel.current().has_value());
    const Notice& notice = *panel.current();
    EXPECT_EQ(notice.icon, QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(notice.iconColor, NoticeColor::systemOrange);
    EXPECT_EQ(notice.title, QStringLiteral("Couldn't insert your text"));
    EXPECT_EQ(notice.body, QStringLiteral("Your text is on the clipboard. Enable Accessibility access to insert it automatically."));
    EXPECT_EQ(notice.primaryButton, QStringLiteral("Open Settings"));
    EXPECT_EQ(notice.autoDismissSeconds, 8.0);

    panel.pressPrimary();
    test::processEvents();
    EXPECT_EQ(opened, QStringList{url});
    SettingsLinks::setOpener(nullptr);
}

TEST_F(NotificationPanelTest, WorkQueuedForAPanelThatIsGoneDoesNothing)
{
    auto* doomed = new NotificationPanel(clock);
    doomed->show(QStringLiteral("star.fill"), NoticeColor::systemYellow, QStringLiteral("t"), QStringLiteral("b"),
                 std::nullopt, nullptr, 10);
    delete doomed;
    test::processEvents();
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// The action runs from a button's slot: its error is logged, never let into the event loop, and the
// notice still closes.
TEST_F(NotificationPanelTest, AnActionThatThrowsStillClosesTheNotice)
{
    showNotice(QStringLiteral("Download"), 12, QStringLiteral("Download Model"),
               [] { throw std::runtime_error("no network"); });
    test::processEvents();
    EXPECT_NO_THROW(panel.pressPrimary());
    EXPECT_FALSE(panel.current().has_value());
    EXPECT_EQ(clock.pendingTimers(), 0);
}
