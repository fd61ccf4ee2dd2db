/*
 * Checks that DesktopCountdownPresenter mirrors a MeetingEndPanel countdown as one desktop
 * notification. The notification is posted once with Keep Going and Stop actions, then updated in
 * place under the same id as the manual clock ticks. Answers from a notification that a newer
 * countdown replaced are ignored, and a default click chooses neither action. When no notification
 * server runs, the countdown goes to the recording window instead, and nothing is sent to the
 * desktop.
 */
#include "core/common/Clock.h"
#include "core/notices/DesktopCountdownPresenter.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {

// Stands in for the fallback window, logging each call as a string so tests can assert both the
// order and the exact countdown line.
struct RecordingPresenter : MeetingEndPresenter {
    QStringList calls;
    void presentCountdown(const QString& line) override { calls << QStringLiteral("present ") + line; }
    void updateCountdown(const QString& line) override { calls << QStringLiteral("update ") + line; }
    void closeCountdown() override { calls << QStringLiteral("close"); }
};

class DesktopCountdownPresenterTest : public ::testing::Test {
protected:
    void showCountdown(int seconds)
    {
        // The panel's show is queued, so processing events lets it run before the test looks at
        // what was sent.
        panel.show(QStringLiteral("Zoom closed"), seconds, MeetingEndPanel::CountdownConclusion::stopsRecording,
                   [this] { ++keeps; }, [this] { ++stops; });
        test::processEvents();
    }

    ManualClock clock;
    MeetingEndPanel panel{clock};
    FakeDesktopNotifications desktop;
    RecordingPresenter window;
    // Declared after panel, desktop and window so that C++ member order builds those first, since
    // the presenter is constructed from them.
    DesktopCountdownPresenter presenter{panel, desktop, &window};
    int keeps = 0;
    int stops = 0;
};

} // namespace

TEST_F(DesktopCountdownPresenterTest, CountdownIsANotificationUpdatedInPlaceWithBothButtons)
{
    showCountdown(30);
    ASSERT_EQ(desktop.sent.size(), 1);
    const auto& sent = desktop.sent.first();
    EXPECT_EQ(sent.title, QStringLiteral("Meeting ended?"));
    EXPECT_EQ(sent.body, QStringLiteral("Zoom closed. Stopping in 30s"));
    EXPECT_EQ(sent.urgency, DesktopNotifications::Urgency::critical);
    ASSERT_EQ(sent.actions.size(), 2);
    EXPECT_EQ(sent.actions.at(0).title, QStringLiteral("Keep Going"));
    EXPECT_EQ(sent.actions.at(1).title, QStringLiteral("Stop"));
    const quint32 id = presenter.notificationId();

    // One tick changes the count under the same notification id instead of posting a second one,
    // and the window stays untouched while a server runs.
    clock.advanceSeconds(1);
    ASSERT_EQ(desktop.updates.size(), 1);
    EXPECT_EQ(desktop.updates.first().id, id);
    EXPECT_EQ(desktop.updates.first().body, QStringLiteral("Zoom closed. Stopping in 29s"));
    EXPECT_EQ(desktop.sent.size(), 1);
    EXPECT_TRUE(window.calls.isEmpty());
}

TEST_F(DesktopCountdownPresenterTest, OnlyTheCountdownOnScreenAnswers)
{
    struct Case {
        const char* action;
        int keeps;
        int stops;
        bool stillCounting;
    };
    const Case cases[] = {
        {"KEEP_GOING", 1, 0, false},
        {"STOP", 0, 1, false},
        {"default", 0, 0, true}, // a click on the notification chooses neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        keeps = stops = 0;
        showCountdown(30);
        const quint32 replaced = presenter.notificationId();
        // Showing again while a countdown is up must close the earlier notification before its
        // replacement is posted.
        showCountdown(30);
        EXPECT_EQ(desktop.closed.last(), replaced);
        // The replaced countdown's buttons no longer decide anything.
        desktop.invoke(replaced, QStringLiteral("STOP"));
        EXPECT_EQ(stops, 0);

        // For "default" the panel keeps counting, so the dismiss at the end of each case returns
        // it to idle for the next one.
        desktop.invoke(presenter.notificationId(), QString::fromLatin1(c.action));
        EXPECT_EQ(keeps, c.keeps);
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(panel.isActive(), c.stillCounting);
        panel.dismiss();
    }
}

TEST_F(DesktopCountdownPresenterTest, WithoutAServerTheWindowAsksAndTheNotificationIsNotRetried)
{
    desktop.serverRunning = false;
    showCountdown(2);
    clock.advanceSeconds(1);
    // A two-second countdown shows 2s, then 1s after the first tick, and ends with stop at the
    // second. The third tick checks that stop does not run again.
    clock.advanceSeconds(1);
    clock.advanceSeconds(1);
    EXPECT_EQ(stops, 1);
    ASSERT_GE(window.calls.size(), 3);
    EXPECT_EQ(window.calls.first(), QStringLiteral("present Zoom closed. Stopping in 2s"));
    EXPECT_EQ(window.calls.at(1), QStringLiteral("update Zoom closed. Stopping in 1s"));
    EXPECT_EQ(window.calls.last(), QStringLiteral("close"));
    EXPECT_TRUE(desktop.sent.isEmpty());
    EXPECT_TRUE(desktop.updates.isEmpty());
}
