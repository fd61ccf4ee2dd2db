/*
 * Tests for the process watcher and the meeting alert panel, run on a manual clock through the
 * detection fixture. Each test builds a desk, starts watching or calls a check directly, then
 * moves simulated time with pass and checks the offers, tab reads and detected app names. The
 * watcher tests share WatcherDesk, which links the watcher to the fixture's collaborators. Its
 * teardown releases held reads and drains the task pool, so no background check outlives the desk.
 * The last test pairs a real recording coordinator with a notification panel to check when a
 * held-back clipboard copy is reported.
 */
#include "DetectionFixture.h"

#include "core/capture/ConsentNoticeService.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/TaskPool.h"
#include "support/TestSupport.h"

#include <QThreadPool>
#include <gtest/gtest.h>

using namespace kelvara;
using test::DetectionDesk;

namespace {

// This is the only bundle id the allow lambda in WatcherDesk can accept.
const QString firefox = QStringLiteral("org.mozilla.firefox");

struct WatcherDesk : DetectionDesk {
    WatcherDesk()
    {
        // Both lambdas capture this, so the watcher must not outlive the desk. The switch is read
        // on each call, which lets a test flip enabled after construction.
        watcher = std::make_unique<ProcessWatcher>(ProcessWatcher::Collaborators{
            clock, defaults, *apps, tabs, *alert, [this] { return enabled; },
            [this](const QString& id) { return id == firefox && firefoxAllowed; }});
        // Firefox runs and is allowed from the start, so every watcher test has a browser tab to
        // read.
        run(firefoxPid, QStringLiteral("firefox"));
        allowFirefox(true);
    }
    // The order matters. Stopping first keeps new checks from starting, and releasing the hold
    // lets a blocked read finish. Without that, waitForDone could wait forever.
    ~WatcherDesk()
    {
        watcher->stopWatching();
        tabs.hold(false);
        taskPool().waitForDone();
    }
    std::unique_ptr<ProcessWatcher> watcher;
    bool enabled = true;
};

} // namespace

TEST(ProcessWatcher, OffersEachNewMeetingAddressOnce)
{
    WatcherDesk desk;
    desk.watcher->startWatching();
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/aaa"));
    // At 7.9 seconds no read has happened yet. The next 0.1 reaches eight, when the first check
    // runs.
    desk.pass(7.9);
    EXPECT_EQ(desk.tabs.reads(), 0) << "the first check comes eight seconds after the start";
    desk.pass(0.1);
    EXPECT_EQ(desk.offers, QStringList{QStringLiteral("Google Meet")});
    EXPECT_EQ(desk.watcher->detectedApp(), QStringLiteral("Google Meet"));
    // Sixteen seconds is two more polls of the same address.
    desk.pass(16.0);
    EXPECT_EQ(desk.offers.size(), 1) << "the tab that stays open is offered once";
    // Going to another address and back offers each one again, so only a repeat of the last
    // address seen is held back.
    desk.tabs.setURL(firefox, QStringLiteral("https://whereby.com/room"));
    desk.pass(8.0);
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/aaa"));
    desk.pass(8.0);
    EXPECT_EQ(desk.offers, (QStringList{QStringLiteral("Google Meet"), QStringLiteral("Whereby"), QStringLiteral("Google Meet")}));
}

TEST(ProcessWatcher, SwitchedOffItReadsButOffersNothing)
{
    WatcherDesk desk;
    desk.enabled = false;
    desk.watcher->startWatching();
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/aaa"));
    // Checks at eight and sixteen seconds give two reads: switching off stops offers but not
    // reads.
    desk.pass(16.0);
    EXPECT_EQ(desk.tabs.reads(), 2);
    EXPECT_TRUE(desk.offers.isEmpty());
    EXPECT_FALSE(desk.watcher->lastBrowserMeetingPrompt());
}

TEST(ProcessWatcher, ChecksRunOneAtATimeOnTheSwitchReadAtTheirStart)
{
    WatcherDesk desk;
    desk.watcher->startWatching();
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/aaa"));
    desk.tabs.hold(true);
    // The held read keeps this check in flight.
    desk.watcher->checkBrowserForMeeting(); // the poll's work, with no time passing
    ASSERT_TRUE(desk.tabs.waitForInFlight(1));
    // The switch goes off after the check began: the check keeps the value it started with.
    desk.enabled = false;
    // These calls come while the first check still runs. The single read below shows they are
    // dropped, not queued.
    desk.watcher->checkBrowserForMeeting();
    desk.watcher->checkBrowserForMeeting();
    test::processEvents();
    EXPECT_TRUE(desk.watcher->isCheckRunning());
    desk.tabs.hold(false);
    desk.settle();
    EXPECT_EQ(desk.tabs.maxInFlight(), 1);
    EXPECT_EQ(desk.tabs.reads(), 1);
    // The offer comes even though enabled is now false, because the check read the switch when it
    // began.
    EXPECT_EQ(desk.offers, QStringList{QStringLiteral("Google Meet")});
    EXPECT_FALSE(desk.watcher->isCheckRunning());
}

TEST(ProcessWatcher, AReadLongerThanFiveSecondsFindsNothing)
{
    WatcherDesk desk;
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/aaa"));
    desk.tabs.hold(true);
    desk.watcher->checkBrowserForMeeting();
    ASSERT_TRUE(desk.tabs.waitForInFlight(1));
    // 4900 ms is under the five-second limit. The next 100 ms reaches it, and the check ends with
    // nothing found.
    desk.clock.advance(4900);
    test::processEvents();
    EXPECT_TRUE(desk.watcher->isCheckRunning());
    desk.clock.advance(100);
    ASSERT_TRUE(test::runUntil([&] { return !desk.watcher->isCheckRunning(); }));
    desk.tabs.hold(false); // the late answer goes nowhere
    desk.settle();
    EXPECT_TRUE(desk.offers.isEmpty());
}

TEST(ProcessWatcher, LaunchesQuitsAndAlreadyRunningApps)
{
    WatcherDesk desk;
    // Both apps already run before watching starts, and only the first in pid order is reported.
    desk.run(DetectionDesk::teamsPid, QStringLiteral("teams"));
    desk.run(DetectionDesk::zoomPid + 5000, QStringLiteral("zoom"));
    desk.watcher->checkAlreadyRunningApps();
    EXPECT_EQ(desk.watcher->detectedApp(), QStringLiteral("Teams")) << "the first in pid order only";

    desk.watcher->startWatching();
    desk.run(9000, QStringLiteral("Discord"));
    EXPECT_EQ(desk.watcher->detectedApp(), QStringLiteral("Discord"));
    // The third argument makes 9000 the parent, so this process counts as part of Discord.
    desk.run(9001, QStringLiteral("Discord"), 9000); // a helper of the running app is no launch
    desk.run(9002, QStringLiteral("slack"));
    // Slack quitting here does not clear the detected app.
    desk.quit(9002); // no onMeetingEnded set: nothing happens
    desk.pass(1.0);
    EXPECT_EQ(desk.watcher->detectedApp(), QStringLiteral("Slack"));

    int ended = 0;
    desk.watcher->onMeetingEnded = [&] { ++ended; };
    // Quitting only the helper leaves Discord running, so no end is reported.
    desk.quit(9001);
    desk.pass(1.0);
    EXPECT_EQ(ended, 0) << "Discord still runs";
    desk.quit(9000);
    // The end fires half a second after the main process quits: not at 0.4, but at 0.5. Afterwards
    // detectedApp still holds Slack from its earlier launch.
    desk.pass(0.4);
    EXPECT_EQ(ended, 0);
    desk.pass(0.1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(desk.watcher->detectedApp(), QStringLiteral("Slack"));
}

TEST(ProcessWatcher, NeverAskListIsReadFromTheDefaults)
{
    WatcherDesk desk;
    EXPECT_TRUE(desk.watcher->neverAskList().isEmpty());
    // The watcher was built before this key was set and still sees it, so the list is read from
    // the defaults on each call.
    desk.defaults.setStringList(ProcessWatcher::neverAskKey, {QStringLiteral("us.zoom.xos")});
    EXPECT_EQ(desk.watcher->neverAskList(), QStringList{QStringLiteral("us.zoom.xos")});
}

TEST(MeetingAlertPanel, ReplacesRestartsAndClosesByItself)
{
    DetectionDesk desk;
    desk.alert->showMeetingDetected(QStringLiteral("Zoom"), {});
    test::processEvents();
    desk.pass(20.0);
    // The second panel comes twenty seconds in and replaces the first. It then closes thirty
    // seconds after its own start, at fifty.
    desk.alert->showMeetingDetected(QStringLiteral("Teams"), {});
    test::processEvents();
    EXPECT_EQ(desk.alert->appName(), QStringLiteral("Teams"));
    desk.pass(29.0);
    EXPECT_TRUE(desk.alert->isShown()) << "a new panel restarts the thirty seconds";
    desk.pass(1.0);
    EXPECT_FALSE(desk.alert->isShown());
    // Closing by timeout neither starts recording nor copies.
    EXPECT_TRUE(desk.starts.empty());
    EXPECT_EQ(desk.copies, 0);

    desk.alert->showMeetingDetected(QStringLiteral("Zoom"), {});
    test::processEvents();
    desk.alert->close();
    EXPECT_TRUE(desk.starts.empty());
    desk.alert->showMeetingDetected(QStringLiteral("Zoom"), {});
    test::processEvents();
    // The title is set after the panel was shown and still reaches the start, so it is read when
    // the button is pressed.
    desk.calendarTitle = QStringLiteral("Design review");
    desk.alert->copyConsentNoticeAndStart();
    EXPECT_FALSE(desk.alert->isShown());
    EXPECT_EQ(desk.copies, 1);
    ASSERT_EQ(desk.starts.size(), 1u);
    EXPECT_EQ(desk.starts[0], QStringLiteral("Design review"));
    EXPECT_EQ(MeetingAlertPanel::headline(QStringLiteral("Zoom")), QStringLiteral("Zoom meeting detected"));
}

// Copy Consent Notice & Start where the clipboard keeps the user's own text: the notice saying so
// comes once the start has ended, and says the recording started only where it did.
TEST(MeetingAlertPanel, ACopyKeptOffTheClipboardIsToldAsTheStartEnded)
{
    // The same path runs once for a start that succeeds and once for one that fails.
    for (const bool runs : {true, false}) {
        SCOPED_TRACE(runs ? "the recording runs" : "the start fails");
        ManualClock clock;
        RecordingCoordinator recorder(clock, nullptr, [] {}, [] { return true; });
        NotificationPanel notices(clock);
        MeetingAlertPanel alert(
            clock, MeetingAlertPanel::Actions{
                       [&] {
                           // The copy step reports heldBack at once, so the notice comes from that
                           // path. Its last argument holds the notice back until the recorder's
                           // start ends.
                           ConsentNoticeService::copyToClipboard(
                               QStringLiteral("This meeting is being transcribed."),
                               [](const QString&, std::function<void(CopyOutcome)> done) { done(CopyOutcome::heldBack); }, notices,
                               ConsentNoticeService::Occasion::recordingStarts, {},
                               [&](std::function<void(bool)> done) { recorder.whenStartEnds(std::move(done)); });
                       },
                       {}, {}, [&](const std::optional<QString>&) { recorder.noteStartBegan(); }});
        alert.showMeetingDetected(QStringLiteral("Zoom"), {});
        test::processEvents();
        alert.copyConsentNoticeAndStart();
        test::processEvents();
        EXPECT_EQ(notices.shownCount(), 0) << "told before the start has ended";

        // The recording flag is set before the start ends, so the notice can say that recording
        // began.
        if (runs)
            recorder.setIsRecording(true);
        recorder.noteStartEnded(runs);
        test::processEvents();
        ASSERT_TRUE(notices.current().has_value());
        EXPECT_EQ(notices.current()->body.toStdString(),
                  runs ? "Recording has started, but Kelvara wasn't the active window, so it didn't copy the notice. Press Copy to copy it."
                       : "Kelvara wasn't the active window, so it didn't copy the notice. Press Copy to copy it.");
    }
}
