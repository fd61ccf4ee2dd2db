#include "DetectionFixture.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using test::DetectionDesk;
using Source = MeetingDetector::StopTriggerSource;

namespace {

const QString zoom = QStringLiteral("us.zoom.xos");
const QString firefox = QStringLiteral("org.mozilla.firefox");

// Zoom running and in front, the detector watching.
struct ZoomDesk : DetectionDesk {
    ZoomDesk()
    {
        run(zoomPid, QStringLiteral("zoom"));
        bringToFront(zoomPid, QStringLiteral("zoom"));
        detector->startMonitoring();
    }
    // Zoom joins a call: its process captures the microphone; the check runs 3 s later.
    void zoomJoinsCall(qint64 capturingPid = zoomPid)
    {
        mic(true, {capturingPid});
        pass(3.0);
    }
};

// The names offered, as one line (a failure shows them, not their bytes).
std::string shown(const QStringList& names) { return names.join(QStringLiteral(", ")).toStdString(); }

// Whether the countdowns shown were as many as expected, each line beginning with its reason.
bool countdownsBegin(const QStringList& lines, const QStringList& reasons)
{
    if (lines.size() != reasons.size())
        return false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(reasons[i]))
            return false;
    }
    return true;
}

} // namespace

TEST(MeetingDetector, AutoRecordSwitchIsStoredAndReadBack)
{
    DetectionDesk desk;
    EXPECT_TRUE(desk.detector->autoRecordEnabled());
    EXPECT_FALSE(desk.defaults.contains(MeetingDetector::autoRecordKey));
    desk.detector->setAutoRecordEnabled(false);
    EXPECT_FALSE(desk.defaults.boolValue(MeetingDetector::autoRecordKey, true));
    MeetingDetector relaunched(MeetingDetector::Collaborators{
        desk.clock, desk.defaults, desk.microphone, *desk.apps, desk.front, desk.tabs, desk.endPanel, desk.notices,
        desk.events, *desk.alert, [] { return false; }, [] { return false; }, {}, {}, {}, {}, {}, {}, {}, {}});
    EXPECT_FALSE(relaunched.autoRecordEnabled());
}

TEST(MeetingDetector, OffersAMeetingAppCapturingTheMicrophoneAfterTheDebounce)
{
    ZoomDesk desk;
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.pass(1.0);
    desk.mic(false);
    desk.mic(true, {DetectionDesk::zoomPid}); // a second notification restarts the three seconds
    desk.pass(2.9);
    EXPECT_TRUE(desk.offers.isEmpty());
    desk.pass(0.2);
    EXPECT_EQ(shown(desk.offers), "Zoom");
    EXPECT_EQ(desk.detector->detectedMeetingApp(), QStringLiteral("Zoom"));
    ASSERT_TRUE(desk.detector->tracker().session());
    EXPECT_EQ(desk.detector->tracker().session()->identifier, zoom);
    EXPECT_TRUE(desk.detector->isCapturePolling());

    // The same application again: no second panel.
    desk.mic(false);
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.pass(3.0);
    EXPECT_EQ(desk.offers.size(), 1);
}

TEST(MeetingDetector, ForegroundRecencyDecidesWhetherAnAppIsOffered)
{
    for (const double ago : {119.0, 121.0}) {
        DetectionDesk desk;
        desk.run(DetectionDesk::zoomPid, QStringLiteral("zoom"));
        desk.run(50, QStringLiteral("gedit"));
        desk.detector->startMonitoring();
        desk.bringToFront(DetectionDesk::zoomPid);
        desk.bringToFront(50);
        desk.pass(ago - 3.0);
        desk.mic(true, {DetectionDesk::zoomPid});
        desk.pass(3.0);
        EXPECT_EQ(desk.offers.size(), ago < 120 ? 1 : 0) << ago;
    }
}

TEST(MeetingDetector, WithoutAFrontApplicationAnAppNeverSeenInFrontIsOffered)
{
    DetectionDesk desk;
    desk.front.setAvailable(false); // Wayland, or no display
    desk.run(DetectionDesk::zoomPid, QStringLiteral("zoom"));
    desk.detector->startMonitoring();
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.pass(3.0);
    EXPECT_EQ(shown(desk.offers), "Zoom");
}

// Whose call is looked at: where the front application is known, the first meeting application
// recently in front, alone (idle, it ends the check); where it cannot be known, the one whose
// recording began last, so a chat application left open and idle hides neither a call in another
// one nor a web meeting, and one already recording (a voice channel) hides no call joined after it,
// also once its own call is offered.
TEST(MeetingDetector, TheCandidateIsTheFirstAppRecentlyInFrontOrWithoutAFrontTheLastToStartRecording)
{
    const qint64 slackPid = 500, zoomPid = DetectionDesk::zoomPid;
    const QString slackExe = QStringLiteral("slack"), zoomExe = QStringLiteral("zoom");
    const QString teamsExe = QStringLiteral("teams-for-linux"), firefoxExe = QStringLiteral("firefox");
    struct Capture {
        std::vector<qint64> pids; // the processes recording from now on
        double seconds;           // how long until the next change (the check runs 3 s after the first)
        // Started just before, brought to front where it is known. Processes that start together are
        // found together, as the process table's scan finds them.
        std::vector<std::pair<qint64, QString>> launched = {};
    };
    const struct {
        const char* name;
        bool frontKnown;
        std::vector<std::pair<qint64, QString>> running; // each brought to front in turn where it is known
        std::vector<Capture> captures;
        QStringList neverAsk;
        QStringList offers;
        bool tabsRead;
    } rows[] = {
        {"front unknown: an idle chat application, then one in a call", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{zoomPid}, 3.0}}, {}, {QStringLiteral("Zoom")}, false},
        {"front unknown: both idle, a web meeting in the browser", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}, {DetectionDesk::firefoxPid, firefoxExe}},
         {{{DetectionDesk::firefoxPid}, 3.0}}, {}, {QStringLiteral("Google Meet")}, true},
        {"front unknown: a call on the never-ask list skipped, the next call offered", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}, {DetectionDesk::teamsPid, teamsExe}},
         {{{zoomPid, DetectionDesk::teamsPid}, 3.0}}, {zoom}, {QStringLiteral("Teams")}, false},
        {"front unknown: two beginning to record at once, the one started later", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{zoomPid, slackPid}, 3.0}}, {}, {QStringLiteral("Zoom")}, false},
        {"front unknown: two beginning to record at once, the one started later with the lower pid", false,
         {{zoomPid, zoomExe}, {slackPid, slackExe}}, {{{zoomPid, slackPid}, 3.0}}, {}, {QStringLiteral("Slack")}, false},
        {"front unknown: the first application recording, the second joins before the check", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{slackPid}, 1.0}, {{slackPid, zoomPid}, 3.0}}, {},
         {QStringLiteral("Zoom")}, false},
        {"front unknown: the second application recording, the first joins before the check", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{zoomPid}, 1.0}, {{zoomPid, slackPid}, 3.0}}, {},
         {QStringLiteral("Slack")}, false},
        {"front unknown: the first application's call offered, the second joins one", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{slackPid}, 3.0}, {{slackPid, zoomPid}, 60.0}}, {},
         {QStringLiteral("Slack"), QStringLiteral("Zoom")}, false},
        {"front unknown: the second application's call offered, the first joins one", false,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{zoomPid}, 3.0}, {{zoomPid, slackPid}, 60.0}}, {},
         {QStringLiteral("Zoom"), QStringLiteral("Slack")}, false},
        // Both recording before the process table finds them, at the same scan: the order of their
        // captures tells, not the order of their processes.
        {"front unknown: started first, began recording second, both found together (higher pid)", false, {},
         {{{slackPid}, 1.0}, {{slackPid, zoomPid}, 0.5}, {{slackPid, zoomPid}, 60.0, {{zoomPid, zoomExe}, {slackPid, slackExe}}}},
         {}, {QStringLiteral("Zoom")}, false},
        {"front unknown: started first, began recording second, both found together (lower pid)", false, {},
         {{{zoomPid}, 1.0}, {{slackPid, zoomPid}, 0.5}, {{slackPid, zoomPid}, 60.0, {{slackPid, slackExe}, {zoomPid, zoomExe}}}},
         {}, {QStringLiteral("Slack")}, false},
        {"front known: the first application recently in front idle, a second one in a call", true,
         {{slackPid, slackExe}, {zoomPid, zoomExe}, {DetectionDesk::firefoxPid, firefoxExe}},
         {{{zoomPid}, 3.0}}, {}, {}, false},
        {"front known: the first application recently in front offered, a second one joins a call", true,
         {{slackPid, slackExe}, {zoomPid, zoomExe}}, {{{slackPid}, 3.0}, {{slackPid, zoomPid}, 60.0}}, {},
         {QStringLiteral("Slack")}, false},
        {"front known: the call in front offered, an application of a lower pid comes to front and joins one", true,
         {{zoomPid, zoomExe}}, {{{zoomPid}, 3.0}, {{slackPid, zoomPid}, 60.0, {{slackPid, slackExe}}}}, {},
         {QStringLiteral("Zoom")}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DetectionDesk desk;
        desk.front.setAvailable(row.frontKnown);
        desk.allowFirefox(true);
        desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/abc"));
        desk.neverAsk = row.neverAsk;
        for (const auto& [pid, exe] : row.running)
            desk.run(pid, exe);
        desk.detector->startMonitoring();
        for (const auto& [pid, exe] : row.running)
            desk.bringToFront(pid, exe);
        for (const auto& capture : row.captures) {
            for (const auto& [pid, exe] : capture.launched) {
                desk.run(pid, exe);
                desk.bringToFront(pid, exe);
            }
            desk.mic(true, capture.pids);
            desk.pass(capture.seconds);
        }
        EXPECT_EQ(shown(desk.offers), shown(row.offers));
        EXPECT_EQ(desk.tabs.reads() > 0, row.tabsRead);
    }
}

// Where the front cannot be known, captures that stop for a moment and come back are the ones they
// were: a voice channel reopening its microphone takes nothing from a call joined after it, a call
// that pauses keeps its offer, and the recording follows the call the user accepted to its end.
TEST(MeetingDetector, WithoutAFrontApplicationAPausingCaptureKeepsItsPlace)
{
    const qint64 slackPid = 500, zoomPid = DetectionDesk::zoomPid, teamsPid = DetectionDesk::teamsPid;
    enum class Act { none, accept, record };
    struct Step {
        std::vector<qint64> pids; // the processes recording from now on
        double seconds;
        Act act = Act::none; // before the change: Start pressed on the offer, or the recording under way
    };
    const std::vector<Step> flapping = [&] {
        std::vector<Step> steps{{{slackPid}, 3.0}, {{slackPid, zoomPid}, 12.0}};
        for (int i = 0; i < 4; ++i) {
            steps.push_back({{zoomPid}, 1.5});           // the channel reopens
            steps.push_back({{slackPid, zoomPid}, 9.0});
            steps.push_back({{slackPid}, 12.0});         // the call pauses for two polls
            steps.push_back({{slackPid, zoomPid}, 9.0});
        }
        return steps;
    }();
    const auto then = [](std::vector<Step> steps, std::initializer_list<Step> more) {
        steps.insert(steps.end(), more);
        return steps;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        QStringList offers;
        QStringList countdowns; // how each countdown's line begins
    } rows[] = {
        {"the channel reopens after the call began",
         {{{slackPid}, 3.0}, {{slackPid, zoomPid}, 12.0}, {{zoomPid}, 1.5}, {{slackPid, zoomPid}, 30.0},
          {{slackPid, zoomPid}, 1.0, Act::accept}, {{slackPid, zoomPid}, 5.0, Act::record}, {{slackPid}, 12.0}},
         {QStringLiteral("Slack"), QStringLiteral("Zoom")}, {QStringLiteral("Zoom stopped using the microphone")}},
        {"the call pauses for two polls and comes back",
         {{{slackPid}, 3.0}, {{slackPid, zoomPid}, 12.0}, {{slackPid}, 12.0}, {{slackPid, zoomPid}, 30.0},
          {{slackPid, zoomPid}, 1.0, Act::accept}, {{slackPid, zoomPid}, 5.0, Act::record}, {{slackPid}, 12.0}},
         {QStringLiteral("Slack"), QStringLiteral("Zoom")}, {QStringLiteral("Zoom stopped using the microphone")}},
        {"both flapping", then(flapping, {{{slackPid, zoomPid}, 1.0, Act::accept}, {{slackPid, zoomPid}, 5.0, Act::record},
                                          {{slackPid}, 12.0}}),
         {QStringLiteral("Slack"), QStringLiteral("Zoom")}, {QStringLiteral("Zoom stopped using the microphone")}},
        {"a capture seen at one poll and gone at the next moves nothing",
         {{{zoomPid}, 4.0}, {{zoomPid, teamsPid}, 3.0}, {{zoomPid}, 30.0}}, {QStringLiteral("Zoom")}, {}},
        {"a later call while the accepted recording is starting",
         {{{zoomPid}, 3.0}, {{zoomPid, teamsPid}, 20.0, Act::accept}, {{zoomPid, teamsPid}, 5.0, Act::record},
          {{teamsPid}, 12.0}},
         {QStringLiteral("Zoom")}, {QStringLiteral("Zoom stopped using the microphone")}},
        {"the call's pause outlasts the hold: it has ended, the channel is offered",
         {{{slackPid}, 3.0}, {{slackPid, zoomPid}, 12.0}, {{slackPid}, MeetingDetector::captureHoldSeconds + 10.0}},
         {QStringLiteral("Slack"), QStringLiteral("Zoom"), QStringLiteral("Slack")}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DetectionDesk desk;
        desk.front.setAvailable(false);
        desk.run(slackPid, QStringLiteral("slack"));
        desk.run(zoomPid, QStringLiteral("zoom"));
        desk.run(teamsPid, QStringLiteral("teams-for-linux"));
        desk.detector->startMonitoring();
        for (const auto& step : row.steps) {
            if (step.act == Act::accept) {
                desk.alert->start();
            } else if (step.act == Act::record) {
                desk.recording = true;
                desk.detector->recordingStateChanged(true);
            }
            desk.mic(true, step.pids);
            desk.pass(step.seconds);
        }
        desk.settle();
        EXPECT_EQ(shown(desk.offers), shown(row.offers));
        EXPECT_TRUE(countdownsBegin(desk.countdowns, row.countdowns)) << shown(desk.countdowns);
    }
}

// Without a sound server nobody's use of the microphone is known, so nothing ends the recording
// while it is away; once it answers, the microphone's real use decides. A recorded stream that
// moves to another source leaves the microphone idle only for a moment.
TEST(MeetingDetector, TheMicrophoneIdleDuringARecording)
{
    const qint64 zoomPid = DetectionDesk::zoomPid;
    struct Step {
        bool serverAway;
        bool recordingWaits; // the recording's microphone waits for the server
        bool inUse;
        std::vector<qint64> pids;
        double seconds;
    };
    const QString inactive = QStringLiteral("Microphone went inactive");
    const QString zoomStopped = QStringLiteral("Zoom stopped using the microphone");
    const struct {
        const char* name;
        std::vector<Step> steps;
        QStringList countdowns; // how each countdown's line begins
    } rows[] = {
        {"the microphone closed", {{false, false, false, {}, 5.0}}, {inactive}},
        {"the recorded stream moves to another source",
         {{false, false, false, {zoomPid}, 1.5}, {false, false, true, {zoomPid}, 30.0}}, {}},
        {"server lost during a recording", {{true, true, false, {}, 60.0}}, {}},
        {"server lost; back and the application's microphone closed",
         {{true, true, false, {}, 30.0}, {false, false, true, {}, 12.0}}, {zoomStopped}},
        {"server lost; back and nobody uses the microphone",
         {{true, true, false, {}, 30.0}, {false, false, false, {}, 12.0}}, {inactive}},
        {"server lost; back and the application still on the microphone",
         {{true, true, false, {}, 30.0}, {false, false, true, {zoomPid}, 60.0}}, {}},
        {"the watch sees the server before the recording does",
         {{true, true, false, {}, 10.0}, {false, true, false, {zoomPid}, 20.0}, {false, false, false, {zoomPid}, 7.0}},
         {inactive}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DetectionDesk desk;
        desk.run(zoomPid, QStringLiteral("zoom"));
        desk.bringToFront(zoomPid, QStringLiteral("zoom"));
        desk.detector->startMonitoring();
        desk.mic(true, {zoomPid});
        desk.pass(3.0);
        ASSERT_EQ(shown(desk.offers), "Zoom");
        desk.alert->start();
        desk.recording = true;
        desk.detector->recordingStateChanged(true);
        desk.pass(2.0);
        for (const auto& step : row.steps) {
            desk.waitingForServer = step.recordingWaits;
            if (step.serverAway)
                desk.microphone.loseServer();
            else
                desk.mic(step.inUse, step.pids);
            desk.pass(step.seconds);
        }
        desk.settle();
        EXPECT_TRUE(countdownsBegin(desk.countdowns, row.countdowns)) << shown(desk.countdowns);
        EXPECT_EQ(desk.stops, 0);
    }
}

// Where the front cannot be known, the poll finds a call that an application behind an idle one
// joins while the microphone is already in use, and follows that call to its end.
TEST(MeetingDetector, WithoutAFrontApplicationThePollFindsAndFollowsACallBehindAnIdleApp)
{
    DetectionDesk desk;
    desk.front.setAvailable(false);
    desk.run(500, QStringLiteral("slack"));
    desk.run(DetectionDesk::zoomPid, QStringLiteral("zoom"));
    desk.detector->startMonitoring();
    desk.mic(true, {77}); // something else uses the microphone first
    desk.pass(3.0);
    EXPECT_TRUE(desk.offers.isEmpty());
    desk.mic(true, {77, DetectionDesk::zoomPid});
    desk.pass(5.0);
    ASSERT_EQ(shown(desk.offers), "Zoom");
    EXPECT_EQ(desk.detector->tracker().session()->pollBundleID, zoom);
    desk.recording = true;
    desk.detector->recordingStateChanged(true);

    desk.pass(30.0);
    EXPECT_FALSE(desk.detector->isCountingDown()) << "Zoom still records";
    desk.mic(true, {77});
    desk.pass(10.0);
    ASSERT_TRUE(desk.detector->isCountingDown());
    EXPECT_EQ(desk.detector->stopTriggerSource(), Source::appCapture);
    desk.settle();
    EXPECT_TRUE(desk.endPanel.currentLine().startsWith(QStringLiteral("Zoom stopped using the microphone")))
        << desk.endPanel.currentLine().toStdString();
}

// A Flatpak window names its pid inside the sandbox: here that pid is another process or none, and
// the window's class (or the Flatpak id) tells whose window it is.
TEST(MeetingDetector, AWindowWhosePidLeadsNowhereIsKnownByItsClass)
{
    DetectionDesk desk;
    desk.processes.start({1500, 1, QStringLiteral("zoom"), QStringLiteral("us.zoom.Zoom"), DetectionDesk::user});
    desk.processes.start({1600, 1, QStringLiteral("slack"), QStringLiteral("com.slack.Slack"), DetectionDesk::user});
    desk.run(2, QStringLiteral("bash"));
    desk.run(DetectionDesk::firefoxPid, QStringLiteral("firefox"));
    const struct {
        qint64 pid;
        QString wmClass;
        QString key;
    } cases[] = {
        {1500, {}, zoom},                                   // the pid is the application's own
        {2, QStringLiteral("zoom"), zoom},                  // the sandbox's pid 2 is a stranger here
        {77777, QStringLiteral("Slack"), QStringLiteral("com.tinyspeck.slackmacgap")},   // no such process
        {0, QStringLiteral("com.slack.Slack"), QStringLiteral("com.tinyspeck.slackmacgap")}, // the Flatpak id
        {2, QStringLiteral("discord"), {}},                 // Discord does not run
        {2, QStringLiteral("gedit"), {}},
        {DetectionDesk::firefoxPid, QStringLiteral("zoom"), firefox}, // a pid that leads to an application wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(desk.apps->keyOfWindow({c.pid, c.wmClass, 1}), c.key) << c.pid << " " << c.wmClass.toStdString();

    // Zoom's sandboxed window was in front a minute ago: its call is offered.
    desk.run(50, QStringLiteral("gedit"));
    desk.detector->startMonitoring();
    desk.bringToFront(2, QStringLiteral("zoom"));
    desk.bringToFront(50, QStringLiteral("Gedit"));
    desk.pass(60.0);
    desk.mic(true, {1500});
    desk.pass(3.0);
    EXPECT_EQ(shown(desk.offers), "Zoom");
}

TEST(MeetingDetector, CaptureByAHelperProcessCountsButNotByAStranger)
{
    ZoomDesk desk;
    desk.run(1001, QStringLiteral("zoom-helper"), DetectionDesk::zoomPid);
    desk.run(1002, QStringLiteral("audio-worker"), 1001);
    desk.run(60, QStringLiteral("recorder"), 1);
    desk.zoomJoinsCall(60);
    EXPECT_TRUE(desk.offers.isEmpty()) << "a process whose parents reach the first process is not Zoom's";
    EXPECT_FALSE(desk.detector->processIsDescendant(1002, 1));
    desk.mic(false);
    desk.pass(5.0);
    desk.zoomJoinsCall(1002);
    EXPECT_EQ(shown(desk.offers), "Zoom");
}

TEST(MeetingDetector, OnlyTheFirstCandidateIsTestedAndNeverAskIsHonoured)
{
    ZoomDesk desk;
    desk.run(DetectionDesk::firefoxPid, QStringLiteral("firefox"));
    desk.allowFirefox(true);
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/abc"));
    desk.zoomJoinsCall(77); // someone else captures; Zoom is the candidate and is not capturing
    EXPECT_TRUE(desk.offers.isEmpty());
    EXPECT_EQ(desk.tabs.reads(), 0) << "no browser is read when a candidate exists";

    desk.mic(false);
    desk.neverAsk = {zoom};
    desk.zoomJoinsCall();
    EXPECT_EQ(shown(desk.offers), "Google Meet") << "never-ask: Zoom skipped, the tab found";
    EXPECT_EQ(desk.detector->tracker().session()->identifier, QStringLiteral("browser:Google Meet"));
    EXPECT_EQ(desk.detector->tracker().session()->pollBundleID, firefox);
}

TEST(MeetingDetector, BrowserTabsAreReadOnlyWithConsent)
{
    DetectionDesk desk;
    desk.run(DetectionDesk::firefoxPid, QStringLiteral("firefox-esr"));
    desk.run(DetectionDesk::chromePid, QStringLiteral("chrome"));
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/abc"));
    desk.tabs.setURL(QStringLiteral("com.google.Chrome"), QStringLiteral("https://zoom.us/j/1"));
    desk.detector->startMonitoring();
    desk.mic(true, {DetectionDesk::firefoxPid});
    desk.pass(3.0);
    EXPECT_TRUE(desk.offers.isEmpty());
    EXPECT_EQ(desk.tabs.reads(), 0);
    desk.allowFirefox(true);
    desk.mic(false);
    desk.mic(true, {DetectionDesk::firefoxPid});
    desk.pass(3.0);
    EXPECT_EQ(shown(desk.offers), "Google Meet");
}

TEST(MeetingDetector, RecordingAndPausesSuppressChecksAndCountdowns)
{
    ZoomDesk desk;
    desk.recording = true;
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.pass(4.0);
    EXPECT_FALSE(desk.detector->hasPendingStartCheck());
    EXPECT_TRUE(desk.offers.isEmpty());
    desk.paused = true;
    desk.mic(false);
    EXPECT_FALSE(desk.detector->isCountingDown()) << "a paused recording starts no countdown";
    desk.paused = false;
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.mic(false);
    desk.pass(MeetingDetector::micInactiveSettleSeconds);
    EXPECT_TRUE(desk.detector->isCountingDown());
    EXPECT_EQ(desk.detector->stopTriggerSource(), Source::deviceMic);
    desk.mic(true, {DetectionDesk::zoomPid}); // back in use: the device's countdown ends
    EXPECT_FALSE(desk.detector->isCountingDown());
}

TEST(MeetingDetector, AppThatStartsCapturingLaterIsOfferedByThePoll)
{
    ZoomDesk desk;
    desk.mic(true, {77}); // a stranger uses the microphone
    desk.pass(3.0);
    EXPECT_TRUE(desk.offers.isEmpty());
    desk.mic(true, {77, DetectionDesk::zoomPid});
    desk.pass(5.0);
    EXPECT_EQ(shown(desk.offers), "Zoom");
}

TEST(MeetingDetector, AMicrophonePluggedInAfterStartIsWatched)
{
    DetectionDesk desk;
    desk.run(DetectionDesk::zoomPid, QStringLiteral("zoom"));
    desk.bringToFront(DetectionDesk::zoomPid);
    desk.microphone.set({false, false, {}, {}, false}); // no input device at all
    desk.detector->startMonitoring();
    desk.pass(10.0);
    desk.microphone.set({true, true, {DetectionDesk::zoomPid}, {}, false});
    desk.pass(3.0);
    EXPECT_EQ(shown(desk.offers), "Zoom");
}

TEST(MeetingDetector, CallEndDuringRecordingCountsDownAndStops)
{
    ZoomDesk desk;
    desk.zoomJoinsCall();
    desk.alert->start();
    EXPECT_EQ(desk.detector->tracker().session()->phase, MeetingDetectionSession::Phase::recording);
    desk.recording = true;

    desk.mic(true, {}); // Zoom stops capturing while something else keeps the device busy
    desk.pass(5.0);
    EXPECT_FALSE(desk.detector->isCountingDown()) << "one miss is not the end";
    desk.pass(5.0);
    ASSERT_TRUE(desk.detector->isCountingDown());
    EXPECT_TRUE(desk.endPanel.currentLine().startsWith(QStringLiteral("Zoom stopped using the microphone")));

    // Zoom quits during the countdown: the running countdown is neither restarted nor replaced.
    desk.pass(5.0);
    desk.quit(DetectionDesk::zoomPid);
    EXPECT_EQ(desk.detector->stopTriggerSource(), Source::appCapture);
    desk.pass(10.0);
    EXPECT_EQ(desk.stops, 1);
    EXPECT_EQ(desk.tabSwitches, 1);
    EXPECT_FALSE(desk.detector->tracker().session());
    EXPECT_FALSE(desk.detector->isCountingDown());
    EXPECT_FALSE(desk.endPanel.isActive());
}

TEST(MeetingDetector, KeepGoingKeepsTheSessionOnlyAfterTheDevice)
{
    ZoomDesk desk;
    desk.zoomJoinsCall();
    desk.recording = true;
    desk.detector->recordingStateChanged(true);
    desk.mic(false);
    desk.pass(MeetingDetector::micInactiveSettleSeconds);
    ASSERT_EQ(desk.detector->stopTriggerSource(), Source::deviceMic);
    test::processEvents();
    desk.endPanel.pressKeep();
    EXPECT_FALSE(desk.detector->isCountingDown());
    ASSERT_TRUE(desk.detector->tracker().session()) << "keep going after the device keeps the session";

    desk.pass(10.0); // Zoom's silence now starts its own countdown
    ASSERT_EQ(desk.detector->stopTriggerSource(), Source::appCapture);
    test::processEvents();
    desk.endPanel.pressKeep();
    EXPECT_FALSE(desk.detector->tracker().session());
    EXPECT_FALSE(desk.detector->detectedMeetingApp());
    desk.pass(20.0);
    EXPECT_EQ(desk.stops, 0);
}

TEST(MeetingDetector, MissedCallNudgeOncePerIdentifierInARow)
{
    ZoomDesk desk;
    desk.run(DetectionDesk::teamsPid, QStringLiteral("teams"));
    const auto missCall = [&](qint64 pid, const QString& wmClass, double minutes) {
        // Offered 3 s after the microphone comes on; ends two polls after the call's capture stops.
        desk.bringToFront(pid, wmClass);
        desk.mic(true, {pid});
        desk.pass(minutes * 60);
        desk.mic(false);
        desk.pass(10.0);
    };
    missCall(DetectionDesk::zoomPid, QStringLiteral("zoom"), 4.5);
    EXPECT_EQ(desk.notices.shownCount(), 0) << "under five minutes";

    missCall(DetectionDesk::zoomPid, QStringLiteral("zoom"), 6.0);
    ASSERT_EQ(desk.notices.shownCount(), 1);
    EXPECT_EQ(desk.notices.current()->title, QStringLiteral("Missed a call?"));
    EXPECT_EQ(desk.notices.current()->body,
              QStringLiteral("You just had a 6-minute call on Zoom. Next time, capture it with Kelvara for searchable notes."));
    EXPECT_EQ(desk.notices.current()->icon, QStringLiteral("lightbulb.fill"));

    missCall(DetectionDesk::zoomPid, QStringLiteral("zoom"), 6.0);
    EXPECT_EQ(desk.notices.shownCount(), 1) << "a second missed Zoom call in a row";
    missCall(DetectionDesk::teamsPid, QStringLiteral("teams"), 6.0);
    missCall(DetectionDesk::zoomPid, QStringLiteral("zoom"), 6.0);
    EXPECT_EQ(desk.notices.shownCount(), 3);

    // A recording overlapping the call suppresses it.
    desk.windows = {{desk.clock.now(), std::nullopt}};
    missCall(DetectionDesk::teamsPid, QStringLiteral("teams"), 6.0);
    EXPECT_EQ(desk.notices.shownCount(), 3);
}

TEST(MeetingDetector, BrowserQuitDuringRecordingNamesTheWebMeeting)
{
    DetectionDesk desk;
    desk.run(DetectionDesk::firefoxPid, QStringLiteral("firefox"));
    desk.allowFirefox(true);
    desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/abc"));
    desk.detector->startMonitoring();
    desk.mic(true, {DetectionDesk::firefoxPid});
    desk.pass(3.0);
    ASSERT_EQ(shown(desk.offers), "Google Meet");
    desk.recording = true;
    desk.detector->recordingStateChanged(true);
    desk.quit(DetectionDesk::firefoxPid);
    ASSERT_TRUE(desk.detector->isCountingDown());
    EXPECT_EQ(desk.detector->stopTriggerSource(), Source::appQuit);
    desk.settle();
    EXPECT_TRUE(desk.endPanel.currentLine().startsWith(QStringLiteral("Google Meet closed"))) << desk.endPanel.currentLine().toStdString();
    EXPECT_EQ(desk.notices.shownCount(), 0) << "no nudge while recording";
}

// Zoom's launcher execs Zoom itself in its own process while the call is recorded: the call goes
// on. The same process execing out of Zoom is Zoom closing.
TEST(MeetingDetector, AnExecWithinTheApplicationIsNoQuit)
{
    const auto exec = [](DetectionDesk& desk, const char* exe) {
        desk.processes.exec({DetectionDesk::zoomPid, 1, QString::fromLatin1(exe), {}, DetectionDesk::user});
    };
    DetectionDesk desk;
    desk.run(DetectionDesk::zoomPid, QStringLiteral("ZoomLauncher"));
    desk.bringToFront(DetectionDesk::zoomPid, QStringLiteral("zoom"));
    desk.detector->startMonitoring();
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.pass(3.0);
    ASSERT_EQ(shown(desk.offers), "Zoom");
    desk.alert->start();
    desk.recording = true;

    exec(desk, "zoom");
    desk.pass(10.0);
    EXPECT_FALSE(desk.detector->isCountingDown());
    EXPECT_TRUE(desk.detector->tracker().session());

    exec(desk, "bash");
    ASSERT_TRUE(desk.detector->isCountingDown());
    EXPECT_EQ(desk.detector->stopTriggerSource(), Source::appQuit);
    desk.settle();
    EXPECT_TRUE(desk.endPanel.currentLine().startsWith(QStringLiteral("Zoom closed"))) << desk.endPanel.currentLine().toStdString();
}

TEST(MeetingDetector, QuitOfAMeetingAppWithoutASessionChangesNothing)
{
    ZoomDesk desk;
    desk.recording = true;
    desk.quit(DetectionDesk::zoomPid);
    EXPECT_FALSE(desk.detector->isCountingDown());
}

TEST(MeetingDetector, NotificationActions)
{
    ZoomDesk desk;
    desk.zoomJoinsCall();
    desk.calendarTitle = QStringLiteral("Weekly sync");
    desk.detector->handleNotificationResponse({QStringLiteral("MEETING_DETECTED"), NotificationResponse::defaultActionIdentifier});
    EXPECT_TRUE(desk.starts.empty());
    desk.detector->handleNotificationResponse({QStringLiteral("MEETING_DETECTED"), QStringLiteral("COPY_NOTICE_AND_START")});
    EXPECT_EQ(desk.copies, 1);
    ASSERT_EQ(desk.starts.size(), 1u);
    EXPECT_EQ(desk.starts[0], QStringLiteral("Weekly sync"));
    EXPECT_EQ(desk.detector->tracker().session()->phase, MeetingDetectionSession::Phase::recording);
    desk.calendarTitle.reset();
    desk.detector->handleNotificationResponse({QStringLiteral("MEETING_DETECTED"), QStringLiteral("START_RECORDING")});
    EXPECT_EQ(desk.copies, 1);
    ASSERT_EQ(desk.starts.size(), 2u);
    EXPECT_EQ(desk.starts[1], std::nullopt);

    desk.recording = true;
    desk.mic(false);
    desk.pass(MeetingDetector::micInactiveSettleSeconds);
    ASSERT_TRUE(desk.detector->isCountingDown());
    desk.detector->handleNotificationResponse({QStringLiteral("MEETING_AUTO_STOP"), NotificationResponse::defaultActionIdentifier});
    EXPECT_FALSE(desk.detector->isCountingDown()) << "a click on the auto-stop notice keeps recording";
    desk.mic(true, {DetectionDesk::zoomPid});
    desk.mic(false);
    desk.pass(MeetingDetector::micInactiveSettleSeconds);
    ASSERT_TRUE(desk.detector->isCountingDown());
    desk.detector->handleNotificationResponse({QStringLiteral("MEETING_AUTO_STOP"), QStringLiteral("STOP_NOW")});
    EXPECT_EQ(desk.stops, 1);
    EXPECT_FALSE(desk.detector->tracker().session());
}

TEST(MeetingDetector, CancellingItsCountdownLeavesTheSilencePromptAlone)
{
    ZoomDesk desk;
    const quint64 silence = desk.endPanel.show(QStringLiteral("No audio for 2 minutes"), 30,
                                               MeetingEndPanel::CountdownConclusion::keepsRecording, nullptr, nullptr);
    test::processEvents();
    ASSERT_TRUE(desk.endPanel.isActive());
    desk.detector->userDidStopRecording(); // every stop cancels the detector's countdown, if any
    EXPECT_TRUE(desk.endPanel.isActive());
    desk.endPanel.dismiss(silence);
    EXPECT_FALSE(desk.endPanel.isActive());
}

TEST(MeetingDetector, StopMonitoringForgetsTheSession)
{
    ZoomDesk desk;
    desk.zoomJoinsCall();
    desk.detector->stopMonitoring();
    EXPECT_FALSE(desk.detector->tracker().session());
    EXPECT_FALSE(desk.detector->isCapturePolling());
    EXPECT_FALSE(desk.microphone.isStarted());
    EXPECT_EQ(desk.detector->detectedMeetingApp(), QStringLiteral("Zoom")) << "left as it was";
    desk.detector->startMonitoring();
    EXPECT_TRUE(desk.microphone.isStarted());
}

// The machine's process table holds every copy of an application: another user's, a leftover one,
// several of a multi-process application. Any of the user's own, or a child of one, holding the
// microphone is the call; no process of another user ever is.
TEST(MeetingDetector, EveryProcessOfTheUsersApplicationCountsAndNoOneElses)
{
    struct Process {
        qint64 pid;
        QString exe;
        qint64 ppid;
        uint uid;
    };
    const QString zoomExe = QStringLiteral("zoom"), firefoxExe = QStringLiteral("firefox");
    const uint user = DetectionDesk::user, other = DetectionDesk::otherUser;
    const struct {
        const char* name;
        std::vector<Process> processes; // the last one is in front
        std::vector<qint64> capturing;
        QStringList offers;
    } rows[] = {
        {"a lower pid of the application does not record", {{900, zoomExe, 1, user}, {1000, zoomExe, 1, user}}, {1000},
         {QStringLiteral("Zoom")}},
        {"the recording process is a child of the higher pid",
         {{900, zoomExe, 1, user}, {1000, zoomExe, 1, user}, {1001, QStringLiteral("pacat"), 1000, user}},
         {1001},
         {QStringLiteral("Zoom")}},
        {"another user's copy records, the user's is idle", {{900, zoomExe, 1, other}, {1000, zoomExe, 1, user}}, {900}, {}},
        {"another user's copy records, the user runs none", {{900, zoomExe, 1, other}}, {900}, {}},
        {"a child of another user's copy records", {{900, zoomExe, 1, other}, {901, QStringLiteral("pacat"), 900, other}},
         {901},
         {}},
        {"another user's browser records on a meeting page", {{DetectionDesk::firefoxPid, firefoxExe, 1, other}},
         {DetectionDesk::firefoxPid},
         {}},
        {"the user's browser records on a meeting page", {{DetectionDesk::firefoxPid, firefoxExe, 1, user}},
         {DetectionDesk::firefoxPid},
         {QStringLiteral("Google Meet")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DetectionDesk desk;
        desk.allowFirefox(true);
        desk.tabs.setURL(firefox, QStringLiteral("https://meet.google.com/abc"));
        for (const auto& p : row.processes)
            desk.run(p.pid, p.exe, p.ppid, p.uid);
        desk.detector->startMonitoring();
        desk.bringToFront(row.processes.back().pid, row.processes.back().exe);
        desk.mic(true, row.capturing);
        desk.pass(3.0);
        EXPECT_EQ(shown(desk.offers), shown(row.offers));
        if (row.offers.isEmpty()) {
            EXPECT_EQ(desk.tabs.reads(), 0) << "no one else's browser is read";
        }
    }
}

// Once offered, the call is followed where it is: the capture poll finds the recording process of
// a second copy, so no countdown starts while it records, and one does when it stops.
TEST(MeetingDetector, TheCapturePollFollowsTheRecordingProcessOfASecondCopy)
{
    DetectionDesk desk;
    desk.run(900, QStringLiteral("zoom")); // a leftover copy, idle
    desk.run(1000, QStringLiteral("zoom"));
    desk.run(1001, QStringLiteral("pacat"), 1000);
    desk.detector->startMonitoring();
    desk.bringToFront(1000, QStringLiteral("zoom"));
    desk.mic(true, {1001});
    desk.pass(3.0);
    ASSERT_EQ(shown(desk.offers), "Zoom");
    desk.alert->start();
    desk.recording = true;
    desk.detector->recordingStateChanged(true);

    desk.pass(30.0);
    EXPECT_FALSE(desk.detector->isCountingDown()) << "Zoom still records";
    desk.mic(true, {});
    desk.pass(10.0);
    ASSERT_TRUE(desk.detector->isCountingDown());
    EXPECT_EQ(desk.detector->stopTriggerSource(), Source::appCapture);
}
