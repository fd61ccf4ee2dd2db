/*
 * Checks MeetingEndPanel, a countdown driven by a manual clock. It shows a reason line, updates
 * its presenter once a second, and ends by running at most one of its two actions. countdownLine
 * builds the line from reason, seconds and conclusion. The stop action runs when the count runs
 * out whatever the conclusion, while Keep Going, Stop and dismiss end the countdown early with
 * their own action or with none. show is queued, so tests process events before looking. A new
 * show replaces a running countdown and drops its actions, and a DesktopCountdownPresenter fixture
 * also checks that answered notifications are taken down.
 */
#include "core/common/Clock.h"
#include "core/notices/DesktopCountdownPresenter.h"
#include "core/notices/MeetingEndPanel.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;
using Conclusion = MeetingEndPanel::CountdownConclusion;

namespace {

// Logs presenter calls in order with the line passed, so tests can count the one present, each
// update and the final close.
struct RecordingPresenter : MeetingEndPresenter {
    QStringList calls;
    void presentCountdown(const QString& line) override { calls << QStringLiteral("present ") + line; }
    void updateCountdown(const QString& line) override { calls << QStringLiteral("update ") + line; }
    void closeCountdown() override { calls << QStringLiteral("close"); }
};

class MeetingEndPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The presenter is attached before any show, so the first present is recorded.
        panel.setPresenter(&presenter);
        // ticks records each secondsChanged value. The starting count is not emitted: three
        // seconds into a 15-second countdown the buttons test expects exactly 14, 13 and 12.
        QObject::connect(&panel, &MeetingEndPanel::secondsChanged, [this](int s) { ticks.push_back(s); });
    }

    // Shows a countdown whose actions count into keeps/stops, and lets the queued show run.
    void showCountdown(int seconds, Conclusion conclusion = Conclusion::stopsRecording,
                       const QString& reason = QStringLiteral("Zoom closed"))
    {
        panel.show(reason, seconds, conclusion, [this] { ++keeps; }, [this] { ++stops; });
        test::processEvents();
    }

    ManualClock clock;
    MeetingEndPanel panel{clock};
    RecordingPresenter presenter;
    std::vector<int> ticks;
    int keeps = 0;
    int stops = 0;
};

} // namespace

TEST_F(MeetingEndPanelTest, FifteenSecondsCountDownOneASecondThenStopOnce)
{
    showCountdown(15);
    ASSERT_TRUE(panel.isActive());
    EXPECT_EQ(panel.currentLine(), QStringLiteral("Zoom closed. Stopping in 15s"));
    for (int expected = 14; expected >= 1; --expected) {
        // At 999 ms the old count still holds. The last millisecond brings the decrement, so
        // counts change on whole seconds measured from the show.
        clock.advance(999);
        EXPECT_EQ(panel.secondsLeft(), expected + 1);
        clock.advance(1);
        EXPECT_EQ(panel.secondsLeft(), expected);
        EXPECT_EQ(panel.currentLine(), QStringLiteral("Zoom closed. Stopping in %1s").arg(expected));
        EXPECT_TRUE(panel.isActive());
        EXPECT_EQ(stops, 0);
    }
    clock.advance(999);
    EXPECT_TRUE(panel.isActive());
    clock.advance(1);
    // The countdown closes at exactly 15000 ms and runs stop once. The 60 seconds that follow
    // check that stop never repeats and that no timer is left.
    EXPECT_FALSE(panel.isActive());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(keeps, 0);

    clock.advanceSeconds(60);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
    // There are 16 calls: one present at 15s, fourteen updates from 14s down to 1s, and one close.
    // No update is sent for 0s.
    ASSERT_EQ(presenter.calls.size(), 16);
    EXPECT_EQ(presenter.calls.first(), QStringLiteral("present Zoom closed. Stopping in 15s"));
    EXPECT_EQ(presenter.calls[14], QStringLiteral("update Zoom closed. Stopping in 1s"));
    EXPECT_EQ(presenter.calls.last(), QStringLiteral("close"));
}

TEST_F(MeetingEndPanelTest, ZeroOrNegativeShowsItsValueForOneSecondThenStops)
{
    // A count at or below zero is shown as given, for example "Stopping in -30s", and still lasts
    // one full second before stop runs.
    for (int seconds : {0, -1, -30}) {
        stops = 0;
        showCountdown(seconds);
        EXPECT_EQ(panel.currentLine(), QStringLiteral("Zoom closed. Stopping in %1s").arg(seconds)) << seconds;
        clock.advance(999);
        EXPECT_TRUE(panel.isActive()) << seconds;
        EXPECT_EQ(stops, 0) << seconds;
        clock.advance(1);
        EXPECT_FALSE(panel.isActive()) << seconds;
        EXPECT_EQ(stops, 1) << seconds;
        clock.advanceSeconds(5);
        EXPECT_EQ(stops, 1) << seconds;
    }
    EXPECT_EQ(keeps, 0);
}

TEST(MeetingEndPanelLine, ComposesReasonCountAndConclusion)
{
    struct Case {
        const char* reason;
        int seconds;
        Conclusion conclusion;
        const char* expected;
    };
    // The line joins reason, ". " and the conclusion's phrase with no trimming. An empty reason
    // therefore starts with ". ", and "Call ended." gains a second full stop.
    const Case cases[] = {
        {"Zoom closed", 15, Conclusion::stopsRecording, "Zoom closed. Stopping in 15s"},
        {"No audio for 10 minutes", 10, Conclusion::keepsRecording, "No audio for 10 minutes. Closing in 10s, recording continues"},
        {"", 0, Conclusion::stopsRecording, ". Stopping in 0s"},
        {"Call ended.", -2, Conclusion::keepsRecording, "Call ended.. Closing in -2s, recording continues"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingEndPanel::countdownLine(QString::fromUtf8(c.reason), c.seconds, c.conclusion),
                  QString::fromUtf8(c.expected));
}

TEST_F(MeetingEndPanelTest, KeepsRecordingStillCallsStopAtTheEnd)
{
    showCountdown(10, Conclusion::keepsRecording, QStringLiteral("Silence"));
    EXPECT_EQ(panel.currentLine(), QStringLiteral("Silence. Closing in 10s, recording continues"));
    // keepsRecording changes only the wording. When the count runs out it still calls the stop
    // action, not the keep action.
    clock.advanceSeconds(10);
    EXPECT_FALSE(panel.isActive());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(keeps, 0);
}

TEST_F(MeetingEndPanelTest, ButtonsAndDismissEndTheCountdownWithTheirOwnActionOnly)
{
    struct Case {
        const char* name;
        std::function<void(MeetingEndPanel&)> act;
        int keeps;
        int stops;
    };
    const Case cases[] = {
        {"Keep Going", [](MeetingEndPanel& p) { p.pressKeep(); }, 1, 0},
        {"Stop", [](MeetingEndPanel& p) { p.pressStop(); }, 0, 1},
        {"dismiss", [](MeetingEndPanel& p) { p.dismiss(); }, 0, 0},
    };
    for (const Case& c : cases) {
        keeps = stops = 0;
        ticks.clear();
        showCountdown(15);
        clock.advanceSeconds(3);
        // Each case ends the countdown three seconds in, after ticks 14, 13 and 12. The later
        // presses and 30 more seconds must add no action calls, ticks or timers.
        c.act(panel);
        EXPECT_FALSE(panel.isActive()) << c.name;
        EXPECT_EQ(presenter.calls.last(), QStringLiteral("close")) << c.name;
        // A second press and any later tick do nothing: the countdown is over.
        panel.pressKeep();
        panel.pressStop();
        clock.advanceSeconds(30);
        EXPECT_EQ(keeps, c.keeps) << c.name;
        EXPECT_EQ(stops, c.stops) << c.name;
        EXPECT_EQ(ticks, (std::vector<int>{14, 13, 12})) << c.name;
        EXPECT_EQ(clock.pendingTimers(), 0) << c.name;
    }
}

TEST_F(MeetingEndPanelTest, SecondCountdownReplacesTheFirstWhoseActionsNeverRun)
{
    int firstKeeps = 0;
    int firstStops = 0;
    panel.show(QStringLiteral("Teams closed"), 5, Conclusion::stopsRecording, [&] { ++firstKeeps; }, [&] { ++firstStops; });
    test::processEvents();
    clock.advanceSeconds(2);
    showCountdown(10, Conclusion::keepsRecording, QStringLiteral("Silence"));
    // Replacing a countdown closes the presenter's current one before presenting the new line, so
    // the last two calls are close and then present.
    EXPECT_EQ(presenter.calls.mid(presenter.calls.size() - 2),
              (QStringList{QStringLiteral("close"), QStringLiteral("present Silence. Closing in 10s, recording continues")}));

    clock.advanceSeconds(3); // the first countdown would have ended here
    EXPECT_TRUE(panel.isActive());
    // 7 is 10 minus the 3 seconds since the second show, so the replaced five-second countdown
    // left no effect behind.
    EXPECT_EQ(panel.secondsLeft(), 7);
    clock.advanceSeconds(7);
    EXPECT_FALSE(panel.isActive());
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(firstKeeps + firstStops, 0);
    // After the end, pressKeep reaches neither countdown's keep action.
    panel.pressKeep();
    EXPECT_EQ(keeps + firstKeeps, 0);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(MeetingEndPanelTest, ShownFromABackgroundThread)
{
    std::thread worker([this] {
        // show is called on a plain std::thread. The panel becomes active only after the main
        // thread processes events and runs the queued call.
        panel.show(QStringLiteral("Meet tab closed"), 3, Conclusion::stopsRecording, [this] { ++keeps; }, [this] { ++stops; });
    });
    worker.join();
    EXPECT_FALSE(panel.isActive()); // queued, not yet shown
    // Asserting runUntil's result makes a show that never arrives fail here rather than at the
    // stop count.
    ASSERT_TRUE(test::runUntil([&] { return panel.isActive(); }));
    clock.advanceSeconds(3);
    EXPECT_EQ(stops, 1);
}

// The actions run from a timer or a button's slot: an error they throw is logged, never let into the
// event loop, and the panel is closed all the same.
TEST_F(MeetingEndPanelTest, ActionsThatThrowStillEndTheCountdown)
{
    // Both actions throw, so each path that runs one is exercised: the timer reaching zero, Keep
    // Going and Stop.
    const auto fail = [] { throw std::runtime_error("stop failed"); };
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const Case cases[] = {
        {"countdown end", [this] { clock.advanceSeconds(3); }},
        {"Keep Going", [this] { panel.pressKeep(); }},
        {"Stop", [this] { panel.pressStop(); }},
    };
    for (const Case& c : cases) {
        panel.show(QStringLiteral("Zoom closed"), 3, Conclusion::stopsRecording, fail, fail);
        test::processEvents();
        ASSERT_TRUE(panel.isActive()) << c.name;
        // No exception escapes the call. An inactive panel with no pending timers shows the
        // countdown was still closed.
        EXPECT_NO_THROW(c.act()) << c.name;
        EXPECT_FALSE(panel.isActive()) << c.name;
        EXPECT_EQ(clock.pendingTimers(), 0) << c.name;
    }
}

namespace {

// Attaches the panel to a DesktopCountdownPresenter with the recording window as fallback. Member
// order builds panel, desktop and window before presenter.
class DesktopCountdownPresenterTest : public ::testing::Test {
protected:
    void showCountdown(int seconds)
    {
        panel.show(QStringLiteral("Zoom closed"), seconds, MeetingEndPanel::CountdownConclusion::stopsRecording,
                   [this] { ++keeps; }, [this] { ++stops; });
        test::processEvents();
    }

    ManualClock clock;
    MeetingEndPanel panel{clock};
    FakeDesktopNotifications desktop;
    RecordingPresenter window;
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

    // One tick changes the body to 29s under the same id, with no second post.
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
        showCountdown(30);
        // The earlier countdown's notification is closed as soon as the new one replaces it.
        EXPECT_EQ(desktop.closed.last(), replaced);
        // The replaced countdown's buttons no longer decide anything.
        desktop.invoke(replaced, QStringLiteral("STOP"));
        EXPECT_EQ(stops, 0);

        // The shown id is saved before answering, because the close check below needs it after the
        // countdown may have ended.
        const quint32 shown = presenter.notificationId();
        desktop.invoke(shown, QString::fromLatin1(c.action));
        EXPECT_EQ(keeps, c.keeps);
        EXPECT_EQ(stops, c.stops);
        EXPECT_EQ(panel.isActive(), c.stillCounting);
        // Some servers leave a notification up after one of its buttons is chosen: an answered
        // countdown is taken down by us, or it asks on, and its buttons do nothing.
        EXPECT_EQ(desktop.closed.contains(shown), !c.stillCounting);
        // dismiss ends a countdown left running by a default click, so each case starts from an
        // idle panel.
        panel.dismiss();
    }
}

TEST_F(DesktopCountdownPresenterTest, WithoutAServerTheWindowAsksAndTheNotificationIsNotRetried)
{
    desktop.serverRunning = false;
    showCountdown(2);
    // These three ticks update the window to 1s, end the countdown with stop, and then confirm
    // that stop does not run again.
    clock.advanceSeconds(1);
    clock.advanceSeconds(1);
    clock.advanceSeconds(1);
    EXPECT_EQ(stops, 1);
    ASSERT_GE(window.calls.size(), 3);
    EXPECT_EQ(window.calls.first(), QStringLiteral("present Zoom closed. Stopping in 2s"));
    EXPECT_EQ(window.calls.at(1), QStringLiteral("update Zoom closed. Stopping in 1s"));
    EXPECT_EQ(window.calls.last(), QStringLiteral("close"));
    // While serverRunning is false, nothing is sent or updated on the desktop at any point.
    EXPECT_TRUE(desktop.sent.isEmpty());
    EXPECT_TRUE(desktop.updates.isEmpty());
}
