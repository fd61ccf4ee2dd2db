/*
 * Table-driven unit tests for detection's lookups and small parsers. They cover meeting app ids
 * and address patterns, the session tracker and the missed-meeting nudge rule, how browser
 * permission decisions become a status, notification routing, parsing of process stat, status and
 * cgroup text, PulseAudio capture snapshots, mozlz4 and Firefox session reading, calendar lookup,
 * and the countdown panel's tokens. Most tests build the object under test locally and compare
 * each case row with its expected value. The Firefox tests write a temporary home holding
 * profiles.ini and session files. The FIFO test uses the shared task pool and runUntil polling to
 * watch reads that block.
 */
#include "core/common/Clock.h"
#include "core/common/TaskPool.h"
#include "core/common/DefaultsStore.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/detection/BrowserTabAccess.h"
#include "core/common/CalendarService.h"
#include "core/detection/MeetingApps.h"
#include "core/detection/MeetingSessionTracker.h"
#include "core/detection/NotificationDelegate.h"
#include "core/notices/MeetingEndPanel.h"
#include "platform/audio/PulseMicrophoneActivity.h"
#include "platform/browser/FirefoxSessionReader.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "platform/process/ProcessTable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QSet>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kelvara;
using Decision = BrowserAutomationDecision;

// --- Meeting applications and addresses ----------------------------------------------------------

TEST(MeetingAppsTable, NamesAndMembership)
{
    // The counts pin the tables' sizes, so adding or removing a row means updating them.
    // friendlyName gives back an unknown id unchanged, and isMeetingApp compares ids exactly, so
    // an upper-cased id is not a member.
    EXPECT_EQ(MeetingApps::bundleIDs().size(), 24);
    EXPECT_EQ(MeetingApps::friendlyName(QStringLiteral("us.zoom.xos")), QStringLiteral("Zoom"));
    EXPECT_EQ(MeetingApps::friendlyName(QStringLiteral("com.microsoft.teams")), QStringLiteral("Teams"));
    EXPECT_EQ(MeetingApps::friendlyName(QStringLiteral("com.microsoft.teams2")), QStringLiteral("Teams"));
    EXPECT_EQ(MeetingApps::friendlyName(QStringLiteral("com.ringcentral.glip")), QStringLiteral("RingCentral"));
    EXPECT_EQ(MeetingApps::friendlyName(QStringLiteral("com.logmein.GoToMeeting")), QStringLiteral("GoTo Meeting"));
    EXPECT_EQ(MeetingApps::friendlyName(QStringLiteral("org.example.Unknown")), QStringLiteral("org.example.Unknown"));
    EXPECT_FALSE(MeetingApps::isMeetingApp(QStringLiteral("US.ZOOM.XOS")));
    EXPECT_EQ(MeetingApps::browserApps().size(), 6u);
    EXPECT_EQ(MeetingApps::browserURLPatterns().size(), 24u);
    // Each pattern is lower-case, ends in a slash and carries no scheme, so it can be found as a
    // plain substring of a full https address, as the next test's cases rely on.
    for (const auto& p : MeetingApps::browserURLPatterns()) {
        EXPECT_EQ(p.pattern, p.pattern.toLower());
        EXPECT_TRUE(p.pattern.endsWith(QLatin1Char('/')));
        EXPECT_FALSE(p.pattern.contains(QStringLiteral("://")));
    }
}

TEST(MeetingAppsTable, AddressMatching)
{
    const struct {
        const char* url;
        std::optional<QString> service;
    } cases[] = {
        {"https://meet.google.com/abc-defg-hij", QStringLiteral("Google Meet")},
        {"https://teams.microsoft.com/l/meetup-join/x", QStringLiteral("Teams (web)")},
        {"https://us02web.zoom.us/j/123456", QStringLiteral("Zoom (web)")},
        {"https://zoom.us/wc/123/join", QStringLiteral("Zoom (web)")},
        {"https://zoom.us/", std::nullopt},                      // the home page is no meeting
        {"https://acme.webex.com/meet/x", QStringLiteral("Webex")}, // any sub-domain
        {"https://MEET.GOOGLE.COM/abc", std::nullopt},           // case-sensitive
        {"https://example.com/?next=meet.google.com/x", QStringLiteral("Google Meet")}, // a plain substring
        // Two patterns: the earlier row wins.
        {"https://whereby.com/room?via=meet.google.com/", QStringLiteral("Google Meet")},
        {"https://app.butter.us/room", QStringLiteral("Butter")},
        {"about:blank", std::nullopt},
    };
    // matchURL returns the service of a pattern contained in the address, or nullopt when none is.
    // Because matching is by containment, a meeting address inside a query string still matches.
    for (const auto& c : cases)
        EXPECT_EQ(MeetingApps::matchURL(QString::fromLatin1(c.url)), c.service) << c.url;
}

TEST(MeetingAppsTable, ProcessIdentities)
{
    // keyFor maps an executable name, or the flatpak id when one is given, to a catalog key. With
    // an id present the executable name no longer decides: "zoom" inside another sandbox gets no
    // key, and "bwrap" is known only through its id. Empty input gives an empty key.
    const ApplicationCatalog catalog = ApplicationCatalog::standard();
    const struct {
        const char* exe;
        const char* flatpak;
        const char* key;
    } cases[] = {
        {"zoom", "", "us.zoom.xos"},
        {"firefox", "", "org.mozilla.firefox"},
        {"firefox-esr", "", "org.mozilla.firefox"},
        {"bwrap", "org.mozilla.firefox", "org.mozilla.firefox"},
        {"zoom", "org.example.Other", ""}, // a sandbox is known by its id only
        {"slack", "", "com.tinyspeck.slackmacgap"},
        {"bash", "", ""},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog.keyFor(QString::fromLatin1(c.exe), QString::fromLatin1(c.flatpak)), QString::fromLatin1(c.key))
            << c.exe << " " << c.flatpak;
    // The Firefox key resolves to an entry but is not a meeting app, while the Zoom key is.
    EXPECT_TRUE(catalog.isMeetingApp(QStringLiteral("us.zoom.xos")));
    EXPECT_FALSE(catalog.isMeetingApp(QStringLiteral("org.mozilla.firefox")));

    // The added entry lives only in this separate catalog. It becomes reachable by its executable
    // name, by membership and by its friendly name.
    ApplicationCatalog test = ApplicationCatalog::standard();
    test.addMeetingApp({QStringLiteral("test.pacat"), QStringLiteral("Pacat"), {QStringLiteral("pacat")}, {}});
    EXPECT_EQ(test.keyFor(QStringLiteral("pacat"), {}), QStringLiteral("test.pacat"));
    EXPECT_TRUE(test.isMeetingApp(QStringLiteral("test.pacat")));
    EXPECT_EQ(test.friendlyName(QStringLiteral("test.pacat")), QStringLiteral("Pacat"));
}

// --- Sessions and the nudge ----------------------------------------------------------------------

TEST(MeetingSessionTracker, CaptureSampleSequences)
{
    // After a prompt, a false sample counts toward idleness and a true one resets the count. The
    // result turns true on the second false in a row and stays true: {false,false,false} gives
    // {false,true,true}, and in the third row the true in the middle restarts the count.
    const struct {
        std::vector<bool> samples;
        std::vector<bool> results;
    } cases[] = {
        {{false, true, false}, {false, false, false}},
        {{false, false, false}, {false, true, true}},
        {{true, false, false, true, false}, {false, false, true, false, false}},
    };
    for (const auto& c : cases) {
        MeetingSessionTracker tracker;
        tracker.promptShown(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"), {});
        std::vector<bool> results;
        for (bool s : c.samples)
            results.push_back(tracker.captureSample(s));
        EXPECT_EQ(results, c.results);
        EXPECT_TRUE(tracker.session().has_value()) << "a sample never ends the session";
    }
    // With no prompted session, every sample returns false, however many idle samples arrive.
    MeetingSessionTracker empty;
    EXPECT_FALSE(empty.captureSample(false));
    EXPECT_FALSE(empty.captureSample(false));
}

TEST(MeetingSessionTracker, PromptingReplacingAndQuits)
{
    MeetingSessionTracker tracker;
    // The second argument gates prompting: false never prompts. Once a session exists, the same
    // identifier is not prompted again but a different one is.
    EXPECT_FALSE(tracker.shouldPrompt(QStringLiteral("a"), false));
    EXPECT_TRUE(tracker.shouldPrompt(QStringLiteral("a"), true));
    tracker.promptShown(QStringLiteral("browser:Google Meet"), QStringLiteral("Google Meet"),
                        QStringLiteral("org.mozilla.firefox"), {});
    EXPECT_FALSE(tracker.shouldPrompt(QStringLiteral("browser:Google Meet"), true));
    EXPECT_TRUE(tracker.shouldPrompt(QStringLiteral("us.zoom.xos"), true));
    tracker.recordingStarted();
    EXPECT_EQ(tracker.session()->phase, MeetingDetectionSession::Phase::recording);

    // appTerminated matches the session's app key, the third promptShown argument, not its
    // identifier. Zoom quitting leaves the Google Meet session alone, while the browser that was
    // polled ends it and returns the ended session.
    EXPECT_FALSE(tracker.appTerminated(QStringLiteral("us.zoom.xos")));
    const auto ended = tracker.appTerminated(QStringLiteral("org.mozilla.firefox")); // the polled browser
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->identifier, QStringLiteral("browser:Google Meet"));
    EXPECT_FALSE(tracker.session());

    // A second promptShown replaces the session outright and puts it back in the prompted phase.
    tracker.promptShown(QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"), {});
    tracker.promptShown(QStringLiteral("com.hnc.Discord"), QStringLiteral("Discord"), QStringLiteral("com.hnc.Discord"), {});
    EXPECT_EQ(tracker.session()->identifier, QStringLiteral("com.hnc.Discord"));
    EXPECT_EQ(tracker.session()->phase, MeetingDetectionSession::Phase::prompted);
}

TEST(MissedMeetingNudge, Rule)
{
    // A fixed UTC start makes at(n) an exact offset of n seconds. The session begins prompted,
    // with 0 in its last field.
    const QDateTime start(QDate(2026, 3, 5), QTime(10, 0), QTimeZone::utc());
    MeetingDetectionSession session{QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"),
                                    start, MeetingDetectionSession::Phase::prompted, 0};
    const auto at = [&](int seconds) { return start.addSecs(seconds); };
    using W = MissedMeetingNudge::RecordingWindow;
    // A nudge needs at least 300 s from start to end, a session that was never recorded, and a
    // last nudge for another identifier. No recording window may touch [start, end]: a window
    // ending exactly at the start or beginning exactly at the end counts as overlapping, one a
    // second away does not, and an open window begun before the end overlaps.
    const struct {
        const char* what;
        int endSeconds;
        std::vector<W> windows;
        std::optional<QString> last;
        bool recording;
        bool expected;
    } cases[] = {
        {"4:59 is too short", 299, {}, std::nullopt, false, false},
        {"exactly 5 minutes", 300, {}, std::nullopt, false, true},
        {"recorded session", 600, {}, std::nullopt, true, false},
        {"same identifier as the last nudge", 600, {}, QStringLiteral("us.zoom.xos"), false, false},
        {"another identifier last", 600, {}, QStringLiteral("com.microsoft.teams"), false, true},
        {"recording ended exactly at the start", 600, {{at(-600), at(0)}}, std::nullopt, false, false},
        {"recording ended before the start", 600, {{at(-600), at(-1)}}, std::nullopt, false, true},
        {"recording began exactly at the end", 600, {{at(600), at(900)}}, std::nullopt, false, false},
        {"recording began after the end", 600, {{at(601), at(900)}}, std::nullopt, false, true},
        {"open recording before the end", 600, {{at(300), std::nullopt}}, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        MeetingDetectionSession s = session;
        s.phase = c.recording ? MeetingDetectionSession::Phase::recording : MeetingDetectionSession::Phase::prompted;
        EXPECT_EQ(MissedMeetingNudge::shouldNudge(s, at(c.endSeconds), c.windows, c.last), c.expected) << c.what;
    }
}

// --- Browser permission --------------------------------------------------------------------------

TEST(BrowserAutomationPermission, DeriveStatus)
{
    // One letter per decision keeps the rows short. Each row lists one decision per watched
    // browser, five in the full rows.
    const Decision g = Decision::granted, d = Decision::denied, n = Decision::notDetermined, r = Decision::notRunning,
                   u = Decision::unreadable;
    // Where a browser granted, the status is active even beside denied or unreadable ones. Without
    // a grant, a notDetermined gives off(true), which can still ask. Only denials give off(false).
    // Unreadable with nothing decided gives off(false,false), and unreadable beside a denial gives
    // off(false,true). Nothing running, or an empty list, is unknown.
    const struct {
        std::vector<Decision> decisions;
        WebMeetingDetectionStatus status;
    } cases[] = {
        {{d, g, r, r, r}, WebMeetingDetectionStatus::active()},
        {{u, g, r, r, r}, WebMeetingDetectionStatus::active()},
        {{d, n, r, r, r}, WebMeetingDetectionStatus::off(true)},
        {{u, n, r, r, r}, WebMeetingDetectionStatus::off(true)},
        {{d, d, r, r, r}, WebMeetingDetectionStatus::off(false)},
        // A browser we cannot read was never asked: off, but nobody declined.
        {{u, r, r, r, u}, WebMeetingDetectionStatus::off(false, false)},
        {{u, r, d, r, r}, WebMeetingDetectionStatus::off(false, true)},
        {{r, r, r, r, r}, WebMeetingDetectionStatus::unknown()},
        {{}, WebMeetingDetectionStatus::unknown()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebMeetingDetectionStatus::derive(c.decisions), c.status) << toString(c.status).toStdString();
    // Each argument of off takes part in equality, down to the browser it names.
    EXPECT_NE(WebMeetingDetectionStatus::off(true), WebMeetingDetectionStatus::off(false));
    EXPECT_NE(WebMeetingDetectionStatus::off(false, true), WebMeetingDetectionStatus::off(false, false));
    EXPECT_NE(WebMeetingDetectionStatus::off(false, false, QStringLiteral("Brave Browser")),
              WebMeetingDetectionStatus::off(false, false, QStringLiteral("Google Chrome")));
    EXPECT_EQ(WebMeetingDetectionStatus::active(), WebMeetingDetectionStatus::active());
}

TEST(BrowserAutomationPermission, LinuxDecisionsAndTargetChoice)
{
    DefaultsStore defaults(test::makeTempDir() + QStringLiteral("/d.ini"));
    const QString firefox = QStringLiteral("org.mozilla.firefox");
    const QString chrome = QStringLiteral("com.google.Chrome");
    // On Linux only Firefox can be decided. It is notRunning when not running, notDetermined while
    // no consent is stored, and denied or granted once firefoxConsentKey holds false or true. A
    // running Chrome is unreadable.
    EXPECT_EQ(BrowserAutomationPermissionService::liveDecision(firefox, false, defaults), Decision::notRunning);
    EXPECT_EQ(BrowserAutomationPermissionService::liveDecision(firefox, true, defaults), Decision::notDetermined);
    EXPECT_EQ(BrowserAutomationPermissionService::liveDecision(chrome, true, defaults), Decision::unreadable);
    defaults.setBool(BrowserAutomationPermissionService::firefoxConsentKey, false);
    EXPECT_EQ(BrowserAutomationPermissionService::liveDecision(firefox, true, defaults), Decision::denied);
    defaults.setBool(BrowserAutomationPermissionService::firefoxConsentKey, true);
    EXPECT_EQ(BrowserAutomationPermissionService::liveDecision(firefox, true, defaults), Decision::granted);

    const auto& watched = BrowserAutomationPermissionService::watchedBrowsers();
    const auto target = [&](int index) { return watched.at(size_t(index)); };
    // Safari answers denied, Firefox notDetermined and everything else notRunning. chooseTarget
    // picks target(2) from the pair, returns a lone candidate as is, and falls back to Chrome for
    // an empty list.
    const auto probe = [](const QString& id) {
        if (id == QStringLiteral("com.apple.Safari"))
            return Decision::denied;
        if (id == QStringLiteral("org.mozilla.firefox"))
            return Decision::notDetermined;
        return Decision::notRunning;
    };
    EXPECT_EQ(BrowserAutomationPermissionService::chooseTarget({target(1), target(2)}, probe), target(2));
    EXPECT_EQ(BrowserAutomationPermissionService::chooseTarget({target(1)}, probe), target(1));
    EXPECT_EQ(BrowserAutomationPermissionService::chooseTarget({}, probe).bundleID, chrome);
}

namespace {
// Answers synchronously inside ask and records each asked name, so a request can complete without
// a real dialog.
class ScriptedQuestion : public BrowserConsentQuestion {
public:
    void ask(const QString& name, std::function<void(bool)> answered) override
    {
        asked << name;
        answered(answer);
    }
    QStringList asked;
    bool answer = true;
};
} // namespace

TEST(BrowserAutomationPermission, QuestionIsAskedForUndecidedFirefoxAndStored)
{
    DefaultsStore defaults(test::makeTempDir() + QStringLiteral("/d.ini"));
    bool firefoxRunning = true;
    // The probe reads decisions from the same store the service writes consent into, so a stored
    // answer changes the next status.
    BrowserAutomationPermissionService service(
        [&](const QString& id) {
            return BrowserAutomationPermissionService::liveDecision(
                id, id == QStringLiteral("org.mozilla.firefox") && firefoxRunning, defaults);
        },
        &defaults);
    ScriptedQuestion question;
    service.setConsentQuestion(&question);
    // Firefox running and undecided gives off(true) before anything is asked.
    EXPECT_EQ(service.computeStatus(), WebMeetingDetectionStatus::off(true));

    question.answer = false;
    bool completed = false;
    // Completion is awaited with runUntil because the callback may arrive after the call returns.
    // The refusal is stored as false and the status becomes off(false).
    service.requestAccessTriggeringPrompt([&] { completed = true; });
    ASSERT_TRUE(test::runUntil([&] { return completed; }));
    EXPECT_EQ(question.asked, QStringList{QStringLiteral("Firefox")});
    EXPECT_FALSE(defaults.boolValue(BrowserAutomationPermissionService::firefoxConsentKey, true));
    EXPECT_EQ(service.status(), WebMeetingDetectionStatus::off(false));

    // Decided: asking again changes nothing and asks nothing.
    completed = false;
    // Once a decision is stored, a triggering request completes without asking. askAgain below
    // asks even after a refusal.
    service.requestAccessTriggeringPrompt([&] { completed = true; });
    ASSERT_TRUE(test::runUntil([&] { return completed; }));
    EXPECT_EQ(question.asked.size(), 1);

    // Asking again after the refusal asks once more, and a yes counts.
    question.answer = true;
    completed = false;
    service.askAgain([&] { completed = true; });
    ASSERT_TRUE(test::runUntil([&] { return completed; }));
    EXPECT_EQ(question.asked.size(), 2);
    EXPECT_EQ(service.status(), WebMeetingDetectionStatus::active());
    // A yes opens Firefox's tabs to reading; Chrome's stay closed whatever Firefox answered.
    EXPECT_TRUE(service.mayReadTabs(QStringLiteral("org.mozilla.firefox")));
    EXPECT_FALSE(service.mayReadTabs(QStringLiteral("com.google.Chrome")));
}

// With only Chromium-family browsers running nothing was asked or refused: the status names the
// browser that cannot be read. Asking is about Firefox, for when it runs, and its answer does not
// make the unreadable browser readable.
TEST(BrowserAutomationPermission, OnlyAnUnreadableBrowserRunningIsNoRefusal)
{
    DefaultsStore defaults(test::makeTempDir() + QStringLiteral("/d.ini"));
    // The probe captures running by reference, so inserting Firefox further down changes what the
    // next status sees.
    QSet<QString> running{QStringLiteral("com.brave.Browser"), QStringLiteral("com.google.Chrome")};
    BrowserAutomationPermissionService service(
        [&](const QString& id) { return BrowserAutomationPermissionService::liveDecision(id, running.contains(id), defaults); },
        &defaults);
    ScriptedQuestion question;
    service.setConsentQuestion(&question);
    // Only unreadable browsers run, so the status is off, offers no asking, records no refusal,
    // and names Google Chrome.
    const auto status = service.computeStatus();
    EXPECT_EQ(status, WebMeetingDetectionStatus::off(false, false, QStringLiteral("Google Chrome"))) << toString(status).toStdString();
    bool completed = false;
    // askAgain still asks about Firefox and stores the yes. The status stays equal because Firefox
    // is not running, so its answer decides nothing.
    service.askAgain([&] { completed = true; });
    ASSERT_TRUE(test::runUntil([&] { return completed; }));
    EXPECT_EQ(question.asked, QStringList{QStringLiteral("Firefox")});
    EXPECT_TRUE(defaults.boolValue(BrowserAutomationPermissionService::firefoxConsentKey));
    EXPECT_EQ(service.status(), status) << toString(service.status()).toStdString();

    // Firefox refused beside it: that is a refusal, with nothing unreadable named.
    defaults.setBool(BrowserAutomationPermissionService::firefoxConsentKey, false);
    running.insert(BrowserAutomationPermissionService::firefoxBundleID);
    // A stored false with Firefox running turns the status into the refusal form, which names no
    // browser.
    EXPECT_EQ(service.computeStatus(), WebMeetingDetectionStatus::off(false, true));
}

// The status is decided on one look at the running applications, and the next status looks again.
TEST(BrowserAutomationPermission, OneLookAtTheRunningApplicationsPerStatus)
{
    DefaultsStore defaults(test::makeTempDir() + QStringLiteral("/d.ini"));
    // The constructor's probe would answer denied for every browser. The results match the
    // snapshot's probe instead, because setProbeSnapshot replaces it and computeStatus calls the
    // snapshot once per status.
    BrowserAutomationPermissionService service([](const QString&) { return Decision::denied; }, &defaults);
    int looks = 0;
    bool firefoxRunning = false;
    service.setProbeSnapshot([&] {
        ++looks;
        const bool running = firefoxRunning;
        // running copies firefoxRunning at the moment of the look, so the returned probe answers
        // from that moment. The first status sees five notRunning decisions; after the flag flips,
        // the second sees Firefox undecided, off(true).
        return BrowserAutomationPermissionService::Probe([&, running](const QString& id) {
            return BrowserAutomationPermissionService::liveDecision(
                id, running && id == BrowserAutomationPermissionService::firefoxBundleID, defaults);
        });
    });
    EXPECT_EQ(service.computeStatus(), WebMeetingDetectionStatus::derive(std::vector<Decision>(5, Decision::notRunning)));
    EXPECT_EQ(looks, 1);
    firefoxRunning = true;
    EXPECT_EQ(service.computeStatus(), WebMeetingDetectionStatus::off(true));
    EXPECT_EQ(looks, 2);
}

// --- Notification routing ------------------------------------------------------------------------

TEST(NotificationDelegate, RoutesByCategory)
{
    FakeDesktopNotifications notifications;
    std::vector<NotificationResponse> detector;
    QStringList autoStop;
    // Detector responses arrive whole, with category and action; the auto-stop callback receives
    // only the action identifier.
    NotificationDelegate delegate(notifications, {[&](const NotificationResponse& r) { detector.push_back(r); },
                                                  [&](const QString& a) { autoStop << a; }});
    // install comes before registerCategories. After both, the auto-stop category carries two
    // actions and the detected category's first action is COPY_NOTICE_AND_START.
    delegate.install();
    delegate.registerCategories();
    ASSERT_EQ(notifications.actions(QStringLiteral("MEETING_AUTO_STOP")).size(), 2);
    EXPECT_EQ(notifications.actions(QStringLiteral("MEETING_DETECTED")).at(0).identifier,
              QStringLiteral("COPY_NOTICE_AND_START"));

    const quint32 detected = notifications.post(QStringLiteral("MEETING_DETECTED"), {}, {});
    const quint32 autoStopMeeting = notifications.post(QStringLiteral("MEETING_AUTO_STOP"), {}, {});
    const quint32 silence = notifications.post(QStringLiteral("AUTO_STOP_SILENCE"), {}, {});
    const quint32 plain = notifications.post(QString(), {}, {});
    // MEETING_DETECTED and MEETING_AUTO_STOP reach the detector callback, and AUTO_STOP_SILENCE
    // reaches the auto-stop callback. A notification with no category reaches neither. route
    // compares the category text exactly, so the lower-case one is dropped.
    notifications.invoke(detected, QStringLiteral("START_RECORDING"));
    notifications.invoke(autoStopMeeting, QStringLiteral("STOP_NOW"));
    notifications.invoke(silence, QStringLiteral("AUTO_STOP_NOW"));
    notifications.invoke(plain, QStringLiteral("default"));
    delegate.route({QStringLiteral("meeting_detected"), QStringLiteral("START_RECORDING")}); // exact text only

    ASSERT_EQ(detector.size(), 2u);
    EXPECT_EQ(detector[0].categoryIdentifier, QStringLiteral("MEETING_DETECTED"));
    EXPECT_EQ(detector[1].categoryIdentifier, QStringLiteral("MEETING_AUTO_STOP"));
    EXPECT_EQ(detector[1].actionIdentifier, QStringLiteral("STOP_NOW"));
    EXPECT_EQ(autoStop, QStringList{QStringLiteral("AUTO_STOP_NOW")});
}

// --- Process files -------------------------------------------------------------------------------

TEST(ProcessFiles, ParentAndStartFromStatLines)
{
    // The parent pid is the field after the state, counted from the last ')', so a name holding
    // ')' or spaces cannot shift the fields. A cut line, a missing field or a non-number gives
    // nullopt. Start ticks come from starttime, proc(5)'s 22nd field, which the short lines lack,
    // and a negative value there gives nullopt.
    const struct {
        QByteArray stat;
        std::optional<qint64> ppid;
        std::optional<quint64> startTicks;
    } cases[] = {
        {"1234 (zoom) S 1200 1234 1234 0 -1", 1200, std::nullopt},
        {"1234 (Web Content) S 77 1 1", 77, std::nullopt},
        {"1234 (a) b) c) R 4242 0 0", 4242, std::nullopt}, // ')' inside the name: the last one counts
        {"1234 (:) ) S 9 0", 9, std::nullopt},
        {"1234 (name", std::nullopt, std::nullopt},
        {"1234 (x) S", std::nullopt, std::nullopt},
        {"1234 (x) S notanumber 1", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"4242 (zoom) S 1 4242 4242 0 -1 4194560 9313 0 12 0 51 17 0 0 20 0 25 0 3162891 1369718784 42108 "
         "18446744073709551615 1 1 0 0 0 0 0 4096 17663 0 0 0 17 3 0 0 0 0 0",
         1, 3162891},
        // A name made to look like more fields: they are counted from its last ')'.
        {"77 (1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20) S 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 99 0", 5,
         99},
        {"77 (x) S 5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -3 0", 5, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parentPidFromStat(c.stat), c.ppid) << c.stat.constData();
        EXPECT_EQ(startTicksFromStat(c.stat), c.startTicks) << c.stat.constData();
    }
}

TEST(ProcessFiles, OwnerFromStatusLines)
{
    // The real uid is the first number on a line that begins with "Uid:". A name holding a newline
    // is escaped in the file, so its fake label never starts a line. Values up to 4294967294 are
    // accepted; an empty, negative or non-numeric value, or no Uid line at all, gives nullopt.
    const struct {
        QByteArray status;
        std::optional<uint> uid;
    } cases[] = {
        {"Name:\tzoom\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n", 1000},
        {"Name:\tpasswd\nUid:\t1000\t0\t0\t0\n", 1000}, // the real user, not the effective one
        {"Name:\tx\\nUid:\t0\nUid:\t65534\t65534\t65534\t65534\n", 65534}, // a name holding the label, escaped
        {"Uid:\t4294967294\t0\t0\t0", 4294967294u},
        {"Name:\tzoom\nGid:\t1000\t1000\t1000\t1000\n", std::nullopt},
        {"Uid:\t\n", std::nullopt},
        {"Uid:\t-1\t0\t0\t0\n", std::nullopt},
        {"Uid:\tabc\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(realUidFromStatus(c.status), c.uid) << c.status.constData();
}

TEST(ProcessFiles, FlatpakIdFromCgroup)
{
    // The id is the text between "app-flatpak-" and the trailing "-number.scope". A session scope,
    // or an empty id, gives an empty string.
    EXPECT_EQ(flatpakIdFromCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                  "app-flatpak-org.mozilla.firefox-41236.scope\n"),
              QStringLiteral("org.mozilla.firefox"));
    EXPECT_EQ(flatpakIdFromCgroup("0::/user.slice/user-1000.slice/session-2.scope\n"), QString());
    EXPECT_EQ(flatpakIdFromCgroup("0::/app-flatpak-.scope\n"), QString());
}

TEST(MicrophoneActivityRule, SnapshotFromCaptureState)
{
    PulseCaptureState state;
    state.defaultSourceName = QStringLiteral("mic");
    // Each output names its source by index (the second field) and then its pid. A corked output
    // and one on a monitor are left out, so only pid 300 captures, and it sits on a non-default
    // source, so the microphone is not in use.
    state.sources = {{QStringLiteral("mic"), {}, false, 1}, {QStringLiteral("usb"), {}, false, 2},
                     {QStringLiteral("speakers.monitor"), {}, true, 3}};
    state.sourceOutputs = {{10, 1, true, 100},   // corked on the default source
                           {11, 3, false, 200},  // a monitor: system audio, not the microphone
                           {12, 2, false, 300}}; // another microphone
    auto snapshot = PulseMicrophoneActivity::snapshotFrom(state);
    EXPECT_TRUE(snapshot.hasInputDevice);
    EXPECT_FALSE(snapshot.inUse);
    EXPECT_EQ(snapshot.capturingPids, std::vector<qint64>{300});

    // An uncorked output on the default source makes the microphone in use even though its pid is
    // 0.
    state.sourceOutputs.push_back({13, 1, false, 0}); // ours or anyone's, pid unknown
    snapshot = PulseMicrophoneActivity::snapshotFrom(state);
    EXPECT_TRUE(snapshot.inUse);

    // hasInputDevice and inUse follow the default source: with a monitor as the default there is
    // no input device, and output 13 on "mic" no longer counts.
    state.defaultSourceName = QStringLiteral("speakers.monitor"); // a monitor is no input device
    snapshot = PulseMicrophoneActivity::snapshotFrom(state);
    EXPECT_FALSE(snapshot.hasInputDevice);
    EXPECT_FALSE(snapshot.inUse);
}

// Whose capture a record stream is, and when it began: a stream that names no process (one of
// PipeWire's own API) is its client's; a process's capture began with its first stream.
TEST(MicrophoneActivityRule, StreamsAreCreditedToTheirProcessInTheServersOrder)
{
    PulseCaptureState state;
    state.defaultSourceName = QStringLiteral("mic");
    state.sources = {{QStringLiteral("mic"), {}, false, 1}, {QStringLiteral("speakers.monitor"), {}, true, 3}};
    // Clients pair an index with a pid, 0 meaning none, and quint32(-1) stands for a stream with
    // no client. Output fields are index, source, corked, pid and client.
    state.clients = {{7, 700}, {8, 0}, {9, 900}};
    const quint32 none = quint32(-1);
    // A stream's own pid wins over its client's. A process's order is the smallest index among its
    // uncorked streams on a non-monitor source: for pid 900, streams 40 and 31 count, 35 is
    // corked, so it is 31. Pids that resolve to nothing, or to 0, are dropped.
    const struct {
        const char* what;
        std::vector<PulseSourceOutputInfo> outputs;
        std::map<qint64, quint64> order; // pid → the order its capture began in
    } cases[] = {
        {"a stream naming its process", {{20, 1, false, 300, 9}}, {{300, 20}}},
        {"a stream without a pid: its client's", {{21, 1, false, 0, 7}}, {{700, 21}}},
        {"neither the stream nor its client names one", {{22, 1, false, 0, 8}}, {}},
        {"a stream without a pid or a client", {{23, 1, false, 0, none}}, {}},
        {"a client that is not listed", {{24, 1, false, 0, 42}}, {}},
        {"the stream's own pid before its client's", {{25, 1, false, 300, 7}}, {{300, 25}}},
        {"a client's stream on a monitor", {{26, 3, false, 0, 9}}, {}},
        {"a corked stream of a client", {{27, 1, true, 0, 9}}, {}},
        {"two streams of one process: the first", {{40, 1, false, 0, 9}, {31, 1, false, 900, 9}, {35, 1, true, 900, 9}},
         {{900, 31}}},
        {"two processes", {{50, 1, false, 0, 7}, {44, 1, false, 0, 9}}, {{700, 50}, {900, 44}}},
    };
    for (const auto& c : cases) {
        state.sourceOutputs = c.outputs;
        const auto snapshot = PulseMicrophoneActivity::snapshotFrom(state);
        EXPECT_EQ(snapshot.captureOrder, c.order) << c.what;
        std::vector<qint64> pids;
        // std::map iterates in ascending key order, so capturingPids must list the pids sorted,
        // 700 before 900.
        for (const auto& [pid, order] : c.order)
            pids.push_back(pid);
        EXPECT_EQ(snapshot.capturingPids, pids) << c.what;
        EXPECT_FALSE(snapshot.soundServerAway) << c.what;
    }
    // serverAway yields a snapshot flagged away, which no ordinary snapshot above is.
    EXPECT_TRUE(PulseMicrophoneActivity::serverAway().soundServerAway);
}

// --- Firefox session files -----------------------------------------------------------------------

namespace {

// Builds a compact session document in which selectedWindow, each window's selected tab and each
// tab's entry index are 1-based. index 2 points at the second entry, so the given URL is current
// and the older page is history.
QByteArray session(int selectedWindow, const QList<QPair<int, QStringList>>& windows)
{
    QJsonArray ws;
    for (const auto& [selectedTab, urls] : windows) {
        QJsonArray tabs;
        for (const QString& url : urls) {
            // Each tab's history: an older page, then the current one.
            tabs.append(QJsonObject{{QStringLiteral("entries"),
                                     QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://example.org/")}},
                                                QJsonObject{{QStringLiteral("url"), url}}}},
                                    {QStringLiteral("index"), 2}});
        }
        ws.append(QJsonObject{{QStringLiteral("tabs"), tabs}, {QStringLiteral("selected"), selectedTab}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("windows"), ws}, {QStringLiteral("selectedWindow"), selectedWindow}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

TEST(MozLz4, DecodesAndRejects)
{
    // A round trip under a 1 MiB cap must give back the exact JSON. badMagic changes one byte of
    // the leading magic.
    const QByteArray json = session(1, {{1, {QStringLiteral("https://meet.google.com/x")}}});
    const QByteArray good = MozLz4::encode(json);
    MozLz4::Error error = MozLz4::Error::none;
    EXPECT_EQ(MozLz4::decode(good, 1 << 20, &error), json);

    QByteArray badMagic = good;
    badMagic[3] = 'X';
    // The first 12 bytes are the header, ending with the 4-byte decoded size at offsets 8 to 11
    // that the huge case overwrites. A cap one byte below the JSON's size is refused as oversized,
    // and empty input is reported as bad magic, not truncated.
    const struct {
        const char* what;
        QByteArray file;
        qint64 cap;
        MozLz4::Error error;
    } cases[] = {
        {"bad magic", badMagic, 1 << 20, MozLz4::Error::badMagic},
        {"plain JSON", json, 1 << 20, MozLz4::Error::badMagic},
        {"header only", good.left(12), 1 << 20, MozLz4::Error::truncated},
        {"cut short", good.left(good.size() - 5), 1 << 20, MozLz4::Error::truncated},
        {"size beyond the cap", good, json.size() - 1, MozLz4::Error::oversized},
        {"empty", QByteArray(), 1 << 20, MozLz4::Error::badMagic},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(MozLz4::decode(c.file, c.cap, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // A header that claims 4 GiB is refused before anything is allocated.
    QByteArray huge = good;
    huge[8] = huge[9] = huge[10] = huge[11] = char(0xff);
    EXPECT_FALSE(MozLz4::decode(huge, 64LL << 20, &error));
    EXPECT_EQ(error, MozLz4::Error::oversized);
}

TEST(FirefoxSession, SelectedWindowsSelectedTabsCurrentEntry)
{
    // selectedTabURL follows the selected window, then its selected tab, then that tab's current
    // entry. A window index past the list, text that is not JSON, or a JSON array gives nullopt.
    EXPECT_EQ(selectedTabURL(session(2, {{1, {QStringLiteral("https://a/")}},
                                         {2, {QStringLiteral("https://b/"), QStringLiteral("https://meet.google.com/q")}}})),
              QStringLiteral("https://meet.google.com/q"));
    EXPECT_EQ(selectedTabURL(session(3, {{1, {QStringLiteral("https://a/")}}})), std::nullopt);
    EXPECT_EQ(selectedTabURL("{not json"), std::nullopt);
    EXPECT_EQ(selectedTabURL("[]"), std::nullopt);
}

TEST(FirefoxSession, ReaderFollowsTheDefaultProfileAndRereadsOnlyChanges)
{
    const QString home = test::makeTempDir(QStringLiteral("home"));
    const QString ff = home + QStringLiteral("/.mozilla/firefox");
    QDir().mkpath(ff + QStringLiteral("/abc.default-esr/sessionstore-backups"));
    QDir().mkpath(ff + QStringLiteral("/old.default/sessionstore-backups"));
    QFile ini(ff + QStringLiteral("/profiles.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // profiles.ini marks old.default with Default=1, but the install section names
    // abc.default-esr, and the reader answers with the Meet address from the latter. The install
    // section name is kept as written.
    ini.write("[Profile1]\nName=old\nIsRelative=1\nPath=old.default\nDefault=1\n\n"
              "[Profile0]\nName=default-esr\nIsRelative=1\nPath=abc.default-esr\n\n"
              "[Install3B6073811A6ABF12]\nDefault=abc.default-esr\nLocked=1\n");
    ini.close();
    const auto write = [&](const QString& profile, const QByteArray& bytes) {
        QFile f(ff + QLatin1Char('/') + profile + QStringLiteral("/sessionstore-backups/recovery.jsonlz4"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write(QStringLiteral("old.default"), MozLz4::encode(session(1, {{1, {QStringLiteral("https://zoom.us/j/1")}}})));
    write(QStringLiteral("abc.default-esr"), MozLz4::encode(session(1, {{1, {QStringLiteral("https://meet.google.com/a")}}})));

    FirefoxSessionReader reader(home);
    // Only the Firefox id gets answers. The repeated read of an unchanged file leaves fileReads at
    // 1.
    EXPECT_EQ(reader.activeTabURL(QStringLiteral("com.google.Chrome")), std::nullopt);
    EXPECT_EQ(reader.activeTabURL(QStringLiteral("org.mozilla.firefox")), QStringLiteral("https://meet.google.com/a"));
    EXPECT_EQ(reader.activeTabURL(QStringLiteral("org.mozilla.firefox")), QStringLiteral("https://meet.google.com/a"));
    EXPECT_EQ(reader.fileReads(), 1);

    // Rewriting the file makes the next call read it again and return the new address.
    write(QStringLiteral("abc.default-esr"), MozLz4::encode(session(1, {{1, {QStringLiteral("https://whereby.com/room-two")}}})));
    EXPECT_EQ(reader.activeTabURL(QStringLiteral("org.mozilla.firefox")), QStringLiteral("https://whereby.com/room-two"));
    EXPECT_EQ(reader.fileReads(), 2);

    // Content that cannot be decoded gives nullopt rather than the address read before.
    write(QStringLiteral("abc.default-esr"), QByteArray("garbage that is long enough to be a header"));
    EXPECT_EQ(reader.activeTabURL(QStringLiteral("org.mozilla.firefox")), std::nullopt);
}

TEST(FirefoxSession, IndicesOutsideTheListsFindNothing)
{
    // Builds one window with one tab holding one entry, with the three indices set as given, so
    // only an index of 1 can find anything.
    const auto withIndices = [](const QJsonValue& window, const QJsonValue& tab, const QJsonValue& entry) {
        const QJsonObject t{{QStringLiteral("entries"), QJsonArray{QJsonObject{{QStringLiteral("url"), QStringLiteral("https://meet.google.com/x")}}}},
                            {QStringLiteral("index"), entry}};
        const QJsonObject w{{QStringLiteral("tabs"), QJsonArray{t}}, {QStringLiteral("selected"), tab}};
        return QJsonDocument(QJsonObject{{QStringLiteral("windows"), QJsonArray{w}}, {QStringLiteral("selectedWindow"), window}})
            .toJson(QJsonDocument::Compact);
    };
    const double intMin = double(INT_MIN);
    const double int64Min = -9223372036854775808.0;
    // INT_MIN, the lowest 64-bit value and INT_MAX each find nothing; none of them may land on the
    // one entry. A tab index given as text is not read as a number, and the first tab is used.
    const struct {
        const char* what;
        QJsonValue window, tab, entry;
        bool found;
    } cases[] = {
        {"all 1", 1, 1, 1, true},
        {"window INT_MIN", intMin, 1, 1, false},
        {"tab INT_MIN", 1, intMin, 1, false},
        {"entry INT_MIN", 1, 1, intMin, false},
        {"entry lowest 64-bit", 1, 1, int64Min, false},
        {"window 0", 0, 1, 1, false},
        {"tab past the end", 1, 2, 1, false},
        {"entry INT_MAX", 1, 1, double(INT_MAX), false},
        {"tab as text", 1, QStringLiteral("1"), 1, true}, // not a number: the first tab, as Firefox means it
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectedTabURL(withIndices(c.window, c.tab, c.entry)).has_value(), c.found) << c.what;
}

// A session file that never opens (a FIFO here; a home on a network file system that stopped
// answering in the field) must not take the task pool with it: the detector polls every few
// seconds, and recording, transcription, Speak and search all run on that pool.
TEST(FirefoxSession, AFileThatNeverOpensHoldsOneWorkerAndNoLock)
{
    const QString home = test::makeTempDir(QStringLiteral("home"));
    const QString ff = home + QStringLiteral("/.mozilla/firefox");
    const QString backups = ff + QStringLiteral("/p.default/sessionstore-backups");
    ASSERT_TRUE(QDir().mkpath(backups));
    QFile ini(ff + QStringLiteral("/profiles.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Profile0]\nName=p\nIsRelative=1\nPath=p.default\nDefault=1\n");
    ini.close();
    const QByteArray fifo = QFile::encodeName(backups + QStringLiteral("/recovery.jsonlz4"));
    // Under POSIX, opening a FIFO for reading blocks until a writer opens it, so each read of this
    // session file blocks.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    FirefoxSessionReader reader(home);
    ManualClock clock;
    const QString firefox = FirefoxSessionReader::firefoxBundleID;
    std::atomic<int> found{0};
    // A hundred polls at one clock time each hand work to the task pool. The checks below allow at
    // most two busy workers for all of them.
    for (int poll = 0; poll < 100; ++poll)
        BrowserTabAccess::findMeeting(reader, clock, {firefox}, 3000, [&](const QString&, const QString&) { ++found; });

    // A writer can join only once the read has reached the FIFO; held open while sending nothing,
    // it keeps that read stuck, and the read ends only when it leaves. Joining before the read got
    // there would leave the read stuck for good.
    int writer = -1;
    // An O_NONBLOCK write-open of a FIFO fails until a reader has it open, so success proves a
    // read reached the file, and the loop keeps trying until one has.
    ASSERT_TRUE(test::runUntil([&] { return (writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }))
        << "no read reached the session file";

    std::atomic<bool> userTaskRan{false};
    // runTask queues onto the same shared pool, so this task runs only if the stuck reads leave a
    // worker free.
    runTask([&] { userTaskRan = true; });
    EXPECT_TRUE(test::runUntil([&] { return userTaskRan.load(); })) << "a task queued behind the stuck reads";
    EXPECT_TRUE(test::runUntil([] { return taskPool().activeThreadCount() <= 2; }))
        << "more than the stuck read and its one waiting poll hold workers";

    // A caller of the reader itself gets no answer at once instead of waiting for the stuck read.
    std::atomic<bool> answered{false};
    // The direct call runs on its own thread so that, if it did block, runUntil would fail on a
    // timeout instead of hanging the test.
    std::thread direct([&] {
        EXPECT_EQ(reader.activeTabURL(firefox), std::nullopt);
        answered = true;
    });
    EXPECT_TRUE(test::runUntil([&] { return answered.load(); })) << "a second read waited on the first";

    // The writer leaves without a byte: the stuck read ends on an empty file.
    clock.advance(3000);
    ::close(writer);
    direct.join();
    taskPool().waitForDone();
    EXPECT_EQ(found.load(), 0);
    EXPECT_EQ(reader.fileReads(), 1);
}

TEST(FirefoxSession, RelativeProfilePathsStayInsideTheFirefoxFolder)
{
    // A relative Path whose ".." parts leave the Firefox folder is rejected, and no default
    // profile is returned.
    const QString ff = test::makeTempDir(QStringLiteral("ff"));
    QFile ini(ff + QStringLiteral("/profiles.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Profile0]\nName=x\nIsRelative=1\nPath=../../etc\nDefault=1\n");
    ini.close();
    EXPECT_EQ(FirefoxSessionReader::defaultProfile(ff), std::nullopt);
}

// --- Calendar ------------------------------------------------------------------------------------

namespace {
class FakeCalendar : public CalendarEventSource {
public:
    struct Timed {
        CalendarEvent event;
        QDateTime start;
        QDateTime end;
    };
    // Counts every call; with fail set it throws, standing for a source that breaks, and otherwise
    // returns grant.
    bool requestFullAccess() override
    {
        ++requests;
        if (fail)
            throw std::runtime_error("calendar daemon gone");
        return grant;
    }
    // Returns events whose span overlaps [start, end], inclusive at both ends, and counts every
    // query.
    std::vector<CalendarEvent> events(const QDateTime& start, const QDateTime& end) override
    {
        ++queries;
        std::vector<CalendarEvent> out;
        for (const auto& t : list) {
            if (t.start <= end && t.end >= start)
                out.push_back(t.event);
        }
        return out;
    }
    std::vector<Timed> list;
    bool grant = true;
    bool fail = false;
    int requests = 0;
    int queries = 0;
};
} // namespace

TEST(CalendarLookup, KeywordAndWindowRule)
{
    ManualClock clock;
    FakeCalendar source;
    CalendarService calendar(&source, clock);
    const QDateTime now = clock.now();
    const auto ev = [](const char* title, std::optional<QString> notes = std::nullopt) {
        return CalendarEvent{QString::fromUtf8(title), std::nullopt, std::move(notes)};
    };
    // Lunch and Planning are under way, Weekly SYNC starts in 6 minutes and Recall tests in 1.
    // Only Planning carries notes with a meeting address, and it is the one expected.
    source.list = {
        {ev("Lunch"), now.addSecs(-3600), now.addSecs(600)},
        {ev("Weekly SYNC"), now.addSecs(360), now.addSecs(3600)},        // starts in 6 minutes: outside
        {ev("Planning", QStringLiteral("https://zoom.us/j/1")), now.addSecs(-3600), now.addSecs(600)},
        {ev("Recall tests"), now.addSecs(60), now.addSecs(600)},
    };
    // Before access is granted the lookup finds nothing without querying the source.
    EXPECT_EQ(calendar.currentOrNextEvent(), std::nullopt);
    EXPECT_EQ(source.queries, 0) << "without access the source is not asked";

    // A request that throws is reported as false rather than propagating, and is not remembered,
    // so the next request reaches the source again.
    source.fail = true;
    EXPECT_FALSE(calendar.requestAccess());
    source.fail = false;
    EXPECT_TRUE(calendar.requestAccess());
    EXPECT_EQ(source.requests, 2) << "a failed request is asked again later";
    const auto found = calendar.currentOrNextEvent();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->title, QStringLiteral("Planning"));

    // Title keywords match regardless of case, as "Team Sync" and the SYNC row show, and "Recall"
    // alone counts.
    EXPECT_TRUE(CalendarService::looksLikeMeeting(ev("Team Sync")));
    EXPECT_TRUE(CalendarService::looksLikeMeeting(ev("Recall")));
    EXPECT_FALSE(CalendarService::looksLikeMeeting(ev("Dentist")));
    // A service built with no source refuses access.
    EXPECT_FALSE(CalendarService().requestAccess());
}

// --- The shared countdown panel ------------------------------------------------------------------

TEST(MeetingEndPanelTokens, EachCallerDismissesOnlyItsOwnCountdown)
{
    ManualClock clock;
    MeetingEndPanel panel(clock);
    // Each show returns a token, and dismiss removes only the countdown its token names. Shows
    // arrive through the event queue, hence processEvents after each one.
    const quint64 silence = panel.show(QStringLiteral("No audio for 2 minutes"), 30,
                                       MeetingEndPanel::CountdownConclusion::keepsRecording, nullptr, nullptr);
    test::processEvents();
    const quint64 call = panel.show(QStringLiteral("Zoom closed"), 15, MeetingEndPanel::CountdownConclusion::stopsRecording,
                                    nullptr, nullptr);
    test::processEvents();
    ASSERT_TRUE(panel.isActive());
    EXPECT_NE(silence, call);
    // Dismissing the replaced silence countdown leaves the call's countdown on the panel.
    panel.dismiss(silence); // the replaced countdown's owner withdraws: the call's stays
    EXPECT_TRUE(panel.isActive());
    EXPECT_TRUE(panel.currentLine().startsWith(QStringLiteral("Zoom closed")));
    panel.dismiss(call);
    EXPECT_FALSE(panel.isActive());

    // Withdrawn before its queued show arrived: never shown.
    const quint64 late = panel.show(QStringLiteral("x"), 15, MeetingEndPanel::CountdownConclusion::stopsRecording, nullptr,
                                    nullptr);
    panel.dismiss(late);
    test::processEvents();
    EXPECT_FALSE(panel.isActive());
}
