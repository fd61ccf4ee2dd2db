/*
 * Drives OnboardingModel through its phases, from welcome and legal through permissions,
 * modelDownload, notifications and browserExplain to done. It runs over OnboardingWorld's scripted
 * services with a manual clock, so every delay is stepped by hand. Tests cover the full path and
 * the all-refused path, the two-second system-audio check after the microphone answer, and how the
 * model step takes over a download already running. They also cover the one-second test
 * notification, what counts as a notification grant, and the browser step's answer kept for
 * settings. The remaining tests cover window closing, relaunch, and the legal acknowledgement
 * stored with a fractional timestamp. Work on the pool is awaited with runUntil or settle before
 * its effect is read.
 */
#include "OnboardingWorld.h"
#include "core/onboarding/LegalAcknowledgement.h"
#include "core/settings/DetectionSectionModel.h"

#include <gtest/gtest.h>

using namespace kelvara;
using Phase = OnboardingModel::Phase;
using namespace kelvara::test;

namespace {

// Makes OnboardingWorld a gtest fixture, so each test gets its own temp directory, defaults file,
// clock and freshly built model.
struct OnboardingFlow : ::testing::Test, OnboardingWorld {};

TEST_F(OnboardingFlow, EveryStepLeadsToTheNextAndTheEndCompletesOnboarding)
{
    EXPECT_EQ(model->phase(), Phase::welcome);
    model->getStarted();
    EXPECT_EQ(model->phase(), Phase::legal);

    // Set before the request, since the scripted authorization answers with this flag.
    notificationAuthorization.grant = true;
    throughPermissions();
    EXPECT_TRUE(model->micGranted());
    EXPECT_TRUE(model->sysAudioGranted());

    model->advanceFromModelDownload();
    EXPECT_EQ(model->phase(), Phase::notifications);
    model->requestNotificationPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::browserExplain; }));
    EXPECT_TRUE(model->notificationsGranted());
    model->triggerBrowserPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::done; }));

    // Reaching done stores nothing. Only startUsing writes the completed key, and it fires the
    // detection, watcher and close hooks once each. Because a window matched, no dismissal
    // follows.
    EXPECT_FALSE(defaults.boolValue(OnboardingModel::completedKey));
    model->startUsing();
    EXPECT_TRUE(defaults.boolValue(OnboardingModel::completedKey));
    EXPECT_TRUE(model->didFinishOnboarding());
    EXPECT_EQ(detectionStarts, 1);
    EXPECT_EQ(watcherStarts, 1);
    EXPECT_EQ(windowCloses, 1);
    EXPECT_EQ(dismissals, 0);
}

TEST_F(OnboardingFlow, TheLegalAcceptAsksForTheMicrophoneAndTheCheckComesTwoSecondsAfterTheAnswer)
{
    model->getStarted();
    model->acceptLegal();
    EXPECT_EQ(model->phase(), Phase::permissions);
    // acceptLegal itself issues the microphone request.
    EXPECT_EQ(audio.requestCalls(), 1) << "the microphone is asked without a further click";

    // The first pending timer is the delayed system-audio check, which exists only once the
    // microphone answer has come back.
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; }));
    EXPECT_TRUE(model->micGranted());
    settle();
    const int requestProbes = audio.probeCalls();
    EXPECT_EQ(requestProbes, 1) << "the system-audio request starts with the answer";

    // 1999 ms is one short of the two-second delay, so neither the phase nor the probe count may
    // move. The last millisecond fires the second probe and leads to modelDownload.
    clock.advance(1999);
    settle();
    EXPECT_EQ(model->phase(), Phase::permissions);
    EXPECT_EQ(audio.probeCalls(), requestProbes);
    clock.advance(1);
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    EXPECT_EQ(audio.probeCalls(), requestProbes + 1);
}

TEST_F(OnboardingFlow, RefusingEverythingStillReachesTheDoneStepWithThreeRefusals)
{
    audio.setRequestAnswer(false);
    audio.setSystemAudioAuthorized(false);
    notificationAuthorization.grant = false;
    model->getStarted();
    throughPermissions();
    EXPECT_FALSE(model->micGranted());
    EXPECT_FALSE(model->sysAudioGranted());
    model->advanceFromModelDownload();
    model->requestNotificationPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::browserExplain; }));
    model->skipBrowser();
    EXPECT_EQ(model->phase(), Phase::done);
    settle();
    EXPECT_FALSE(model->micGranted());
    EXPECT_FALSE(model->sysAudioGranted());
    EXPECT_FALSE(model->notificationsGranted());
    clock.advance(5000);
    EXPECT_TRUE(notifications.sent.isEmpty());
}

TEST_F(OnboardingFlow, ASecondPressUpdatesTheFlagsButNeverBringsTheModelStepBack)
{
    model->getStarted();
    model->acceptLegal();
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; }));
    // A second press before the first check returns.
    audio.setRequestAnswer(false);
    // The second press is answered with a refusal and schedules its own check, hence the wait for
    // two pending timers.
    model->requestAudioPermissions();
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 1; }));
    // Both checks read this refusal when the clock reaches 2000 ms.
    audio.setSystemAudioAuthorized(false);
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    settle();
    model->advanceFromModelDownload();
    EXPECT_EQ(model->phase(), Phase::notifications);

    // Both checks have run; a late one would have moved the flow back.
    settle();
    EXPECT_EQ(model->phase(), Phase::notifications);
    // The flags hold the refusals from the later answers even though the phase has moved on.
    EXPECT_FALSE(model->micGranted());
    EXPECT_FALSE(model->sysAudioGranted());

    // A press after the flow moved on: the flags follow, the step stays.
    audio.setRequestAnswer(true);
    audio.setSystemAudioAuthorized(true);
    model->requestAudioPermissions();
    // The microphone flag follows as soon as the answer arrives; the system-audio flag waits for
    // the two-second check.
    ASSERT_TRUE(test::runUntil([&] { return model->micGranted(); }));
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return model->sysAudioGranted(); }));
    settle();
    EXPECT_EQ(model->phase(), Phase::notifications);
}

TEST_F(OnboardingFlow, TheModelStepStartsACheckUnlessARunIsAlreadyUnderWay)
{
    // Idle: the step starts the run.
    model->getStarted();
    throughPermissions();
    ASSERT_TRUE(test::runUntil([&] { return download.runs() == 1; }));
    // With the service idle, entering the step starts a run, which reads as checking while
    // HeldDownload holds it.
    EXPECT_EQ(model->downloadState().kind(), ModelDownloadState::Kind::checking);

    // Retry stays on the step and starts over; continue and skip both lead on.
    model->retryModelDownload();
    ASSERT_TRUE(test::runUntil([&] { return download.runs() == 2; }));
    EXPECT_EQ(model->phase(), Phase::modelDownload);
    model->advanceFromModelDownload();
    EXPECT_EQ(model->phase(), Phase::notifications);
}

TEST_F(OnboardingFlow, AModelStepThatFindsADownloadRunningShowsItWithoutRestartingIt)
{
    // Each pass starts a run before the flow reaches the step. The first leaves it with no
    // progress, so it reads as checking; the second reports 0.4, so it reads as downloading.
    for (const bool withProgress : {false, true}) {
        SCOPED_TRACE(withProgress ? "downloading" : "checking");
        makeModel(); // a fresh flow over the same service
        // Read before the run starts: its thread may count it before retry() returns.
        const int runs = download.runs() + 1;
        modelDownload.retry();
        ASSERT_TRUE(test::runUntil([&] { return download.runs() == runs; }));
        if (withProgress) {
            download.report(0.4);
            ASSERT_TRUE(test::runUntil([&] { return model->downloadState() == ModelDownloadState::downloading(0.4); }));
        }
        int announced = 0;
        // Counts downloadStateChanged from here on. Entering the step must not announce a state
        // the model already shows; only later progress may.
        QObject::connect(model.get(), &OnboardingModel::downloadStateChanged, [&] { ++announced; });
        model->getStarted();
        throughPermissions();
        settle();
        // The run count is unchanged: the step found a run under way and did not start another.
        EXPECT_EQ(download.runs(), runs);
        EXPECT_EQ(announced, 0);
        if (withProgress) {
            download.report(0.7);
            ASSERT_TRUE(test::runUntil([&] { return announced == 1; })) << "the step follows the run";
        }
    }
}

TEST_F(OnboardingFlow, AGrantSendsOneTestNotificationASecondLater)
{
    notificationAuthorization.grant = true;
    model->requestNotificationPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::browserExplain; }));
    EXPECT_TRUE(notifications.sent.isEmpty());
    // The test notification fires exactly 1000 ms after the grant, and 10 s more still leave just
    // the one.
    clock.advance(999);
    EXPECT_TRUE(notifications.sent.isEmpty());
    clock.advance(1);
    ASSERT_EQ(notifications.sent.size(), 1);
    const auto& sent = notifications.sent.first();
    EXPECT_EQ(sent.category, QStringLiteral("onboarding-test"));
    EXPECT_EQ(sent.title, QStringLiteral("Kelvara is ready"));
    EXPECT_EQ(sent.body, QStringLiteral("You'll see alerts like this when a meeting is detected."));
    EXPECT_EQ(sent.urgency, DesktopNotifications::Urgency::normal);
    clock.advance(10000);
    EXPECT_EQ(notifications.sent.size(), 1);
}

TEST_F(OnboardingFlow, ARefusalOrASkipSendsNothing)
{
    notificationAuthorization.grant = false;
    model->requestNotificationPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::browserExplain; }));
    EXPECT_FALSE(model->notificationsGranted());
    clock.advance(5000);
    EXPECT_TRUE(notifications.sent.isEmpty());

    makeModel();
    // Clears the count left by the refused request above, so a zero proves that skipping asked
    // nothing.
    notificationAuthorization.requests = 0;
    model->skipNotifications();
    EXPECT_EQ(model->phase(), Phase::browserExplain);
    EXPECT_EQ(notificationAuthorization.requests, 0);
    EXPECT_FALSE(model->notificationsGranted());
}

TEST_F(OnboardingFlow, OnlyAnAuthorisedNotificationSettingCountsAsGranted)
{
    using Status = NotificationAuthorization::Status;
    // Only authorized counts as granted. Provisional, denied and notDetermined all read as
    // refused. Notification status needs settle, while the microphone status below is read at
    // once.
    for (const auto& [status, granted] : std::vector<std::pair<Status, bool>>{
             {Status::authorized, true}, {Status::provisional, false}, {Status::denied, false}, {Status::notDetermined, false}}) {
        notificationAuthorization.current.status = status;
        model->refreshPermissionStatus();
        settle();
        EXPECT_EQ(model->notificationsGranted(), granted) << int(status);
    }
    audio.setMicrophoneStatus(MicrophoneAuthorization::denied);
    model->refreshPermissionStatus();
    EXPECT_FALSE(model->micGranted()) << "read at once";
    audio.setMicrophoneStatus(MicrophoneAuthorization::authorized);
    model->refreshPermissionStatus();
    EXPECT_TRUE(model->micGranted());
}

TEST_F(OnboardingFlow, TheBrowserStepEndsOnTheDoneStepWithFreshPermissions)
{
    // The status is already authorized. The done step reads it fresh and raises no prompt, so
    // requests stays 0.
    notificationAuthorization.current.status = NotificationAuthorization::Status::authorized;
    model->triggerBrowserPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::done; }));
    settle();
    EXPECT_TRUE(model->notificationsGranted());
    EXPECT_TRUE(model->sysAudioGranted());
    EXPECT_EQ(notificationAuthorization.requests, 0) << "no prompt";
}

namespace {
// A consent question that records each name it is asked about and answers at once with a fixed
// answer.
class AnsweringQuestion : public BrowserConsentQuestion {
public:
    explicit AnsweringQuestion(bool answer) : answer_(answer) {}
    // Calls answered before ask returns, so the consent is settled synchronously.
    void ask(const QString& name, std::function<void(bool)> answered) override
    {
        asked << name;
        answered(answer_);
    }
    QStringList asked;

private:
    bool answer_;
};
} // namespace

// "Allow Browser Detection" while Firefox is closed (nothing open, or only a browser whose tabs
// cannot be read) still asks about Firefox and keeps the answer: once Firefox runs, the settings'
// web-meetings row shows that answer instead of asking as if there had been none.
TEST(OnboardingBrowserStep, TheAnswerGivenWhileFirefoxIsClosedIsKeptForSettings)
{
    const QString firefox = BrowserAutomationPermissionService::firefoxBundleID;
    const QString chrome = QStringLiteral("com.google.Chrome");
    struct Case {
        QSet<QString> running;
        bool answer;
        WebMeetingsRow::Button button;
        QString label;
    };
    // Each case gives the browsers running when the button is pressed, the consent answer, and the
    // settings row expected once the firefox id runs. A yes gives no button and "Active"; a no
    // gives askAgain.
    const std::vector<Case> cases = {
        {{}, true, WebMeetingsRow::Button::none, QStringLiteral("Web meetings: Active")},
        {{}, false, WebMeetingsRow::Button::askAgain, QStringLiteral("Web meetings: Off (browser access not granted)")},
        {{chrome}, true, WebMeetingsRow::Button::none, QStringLiteral("Web meetings: Active")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("running %1, answer %2").arg(QStringList(c.running.values()).join(','), c.answer ? "yes" : "no").toStdString());
        OnboardingWorld world;
        AnsweringQuestion question(c.answer);
        world.browser.setConsentQuestion(&question);
        // Set before the trigger: the live decision reads this set through the service's decision
        // callback.
        world.runningBrowsers = c.running;

        world.model->triggerBrowserPermission();
        ASSERT_TRUE(test::runUntil([&] { return world.model->phase() == Phase::done; }));
        EXPECT_EQ(question.asked, QStringList{QStringLiteral("Firefox")});
        // The answer is stored under the consent key although the asked-about browser was not
        // running.
        ASSERT_TRUE(world.defaults.contains(BrowserAutomationPermissionService::firefoxConsentKey));
        EXPECT_EQ(world.defaults.boolValue(BrowserAutomationPermissionService::firefoxConsentKey), c.answer);

        // Starting the browser and refreshing lets status() see it run, so the row is built from
        // the stored answer.
        world.runningBrowsers.insert(firefox);
        world.browser.refresh();
        test::processEvents();
        const WebMeetingsRow row = WebMeetingsRow::make(world.browser.status());
        EXPECT_EQ(row.label, c.label);
        EXPECT_EQ(row.button, c.button);
        EXPECT_NE(row.button, WebMeetingsRow::Button::enableBrowserDetection) << "asked as if nothing had been answered";
        EXPECT_EQ(world.browser.mayReadTabs(firefox), c.answer);

        // The answer stands: pressing the step's button again asks nothing.
        world.model->triggerBrowserPermission();
        test::processEvents();
        EXPECT_EQ(question.asked.size(), 1);
    }
}

TEST_F(OnboardingFlow, AWindowOpenedAfterCompletionClosesItselfAtOnce)
{
    // Not completed yet, so appearing leaves the window open.
    model->appeared();
    EXPECT_EQ(windowCloses, 0);

    // With the completed key set, appeared() calls the close hook, which counts a close only when
    // windowMatches is true.
    defaults.setBool(OnboardingModel::completedKey, true);
    model->appeared();
    EXPECT_EQ(windowCloses, 1);

    // No window matched: the shell's flag is cleared and the view dismissed instead.
    windowMatches = false;
    model->appeared();
    EXPECT_EQ(flagClears, 1);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(OnboardingFlow, ClosingBeforeTheEndLeavesOnboardingIncomplete)
{
    model->getStarted();
    model->closeOnboardingWindow();
    EXPECT_EQ(windowCloses, 1);
    EXPECT_FALSE(defaults.boolValue(OnboardingModel::completedKey));
    EXPECT_FALSE(defaults.contains(OnboardingModel::completedKey));
}

TEST(OnboardingWindows, TheFirstWindowByExactTitleOrNameIsClosed)
{
    using W = std::vector<std::pair<QString, QString>>;
    const QString title = QStringLiteral("Onboarding"), name = QStringLiteral("onboarding");
    // windowToClose returns the index of the first pair that matches, or -1. An empty list gives
    // -1, and a title differing only in case or by a trailing space does not match. The fifth
    // check shows that a name which is not exactly "onboarding" can still be taken at index 0,
    // ahead of an exact title at index 1.
    EXPECT_EQ(OnboardingModel::windowToClose(W{}), -1);
    EXPECT_EQ(OnboardingModel::windowToClose(W{{QStringLiteral("Kelvara"), QStringLiteral("popover")}}), -1);
    EXPECT_EQ(OnboardingModel::windowToClose(W{{QStringLiteral("onboarding"), {}}, {QStringLiteral("Onboarding "), {}}}), -1)
        << "the title must match exactly";
    EXPECT_EQ(OnboardingModel::windowToClose(W{{QStringLiteral("x"), {}}, {title, {}}}), 1);
    EXPECT_EQ(OnboardingModel::windowToClose(W{{QStringLiteral("x"), QStringLiteral("kelvara-onboarding-2")}, {title, name}}), 0);
    EXPECT_EQ(OnboardingModel::windowToClose(W{{QStringLiteral("Setup"), QStringLiteral("Onboarding")}}), -1)
        << "the name match is case-sensitive";
}

TEST_F(OnboardingFlow, RestartQuitsOnlyOnceTheNewInstanceStarted)
{
    // A relauncher that fails to start leaves the app running and raises restartFailed; a
    // successful start quits exactly once.
    relauncher.starts = false;
    model->relaunchApp();
    EXPECT_EQ(relauncher.calls, 1);
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(model->restartFailed());

    relauncher.starts = true;
    model->relaunchApp();
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(defaults.contains(OnboardingModel::completedKey)) << "the restart leaves onboarding as it was";
}

// Fixture for the legal acknowledgement alone; accepts counts calls to its accept callback.
struct LegalStep : ::testing::Test {
    QString dir = test::makeTempDir(QStringLiteral("legal"));
    DefaultsStore defaults{dir + QStringLiteral("/defaults.ini")};
    ManualClock clock;
    int accepts = 0;
    LegalAcknowledgement step{defaults, clock, [this] { ++accepts; }};
};

TEST_F(LegalStep, ContinueNeedsTheTickAndStoresTheMomentWithItsFraction)
{
    defaults.setBool(LegalAcknowledgement::acknowledgedKey, true); // an earlier run
    // A stored acknowledgement does not tick the box in advance: the step starts unaccepted, and
    // Continue does nothing.
    EXPECT_FALSE(step.accepted());
    EXPECT_FALSE(step.canContinue());
    step.continuePressed();
    EXPECT_EQ(accepts, 0);
    EXPECT_FALSE(defaults.contains(LegalAcknowledgement::acknowledgedAtKey));

    // toggle flips the tick, so three presses leave it ticked.
    step.toggle();
    step.toggle();
    EXPECT_FALSE(step.canContinue());
    step.toggle();
    EXPECT_TRUE(step.canContinue());
    EXPECT_FALSE(defaults.contains(LegalAcknowledgement::acknowledgedAtKey)) << "nothing stored before Continue";

    // 250 ms past a whole second; the acknowledgedAt key stores seconds with the fraction kept, so
    // it reads .25.
    const QDateTime pressed = QDateTime::fromMSecsSinceEpoch(1772721000250, QTimeZone::utc());
    clock.setNow(pressed);
    step.continuePressed();
    EXPECT_EQ(accepts, 1);
    EXPECT_TRUE(defaults.boolValue(LegalAcknowledgement::acknowledgedKey));
    EXPECT_DOUBLE_EQ(defaults.doubleValue(LegalAcknowledgement::acknowledgedAtKey), 1772721000.25);

    // A later run overwrites the moment.
    clock.setNow(pressed.addMSecs(1500));
    step.continuePressed();
    // 1500 ms later: .25 plus 1.5 gives .75 in the next second, replacing the earlier value.
    EXPECT_DOUBLE_EQ(defaults.doubleValue(LegalAcknowledgement::acknowledgedAtKey), 1772721001.75);
}

} // namespace
