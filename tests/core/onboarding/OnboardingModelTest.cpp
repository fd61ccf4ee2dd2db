#include "core/capture/PermissionManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/TaskPool.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/onboarding/AppRelauncher.h"
#include "core/onboarding/LegalAcknowledgement.h"
#include "core/onboarding/OnboardingModel.h"
#include "core/transcription/CancellationToken.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace kelvara;
using Phase = OnboardingModel::Phase;

namespace {

// A speech-model back end whose runs wait until the test lets them finish.
class HeldDownload {
public:
    ModelDownloadService::Dependencies dependencies()
    {
        ModelDownloadService::Dependencies d;
        d.modelAvailability = [](const QString&) { return SpeechModelAvailability::notInstalled; };
        d.prepareAssetsReportingProgress = [this](const QString&, const SpeechAnalyzerTranscriptionBackend::ProgressCallback& progress,
                                                  const CancellationToken& token) {
            std::unique_lock lock(mutex_);
            ++runs_;
            ++waiting_;
            progress_ = progress;
            changed_.wait_for(lock, std::chrono::minutes(2), [&] { return released_ || token.isCancelled(); });
            --waiting_;
        };
        d.friendlyError = [](const std::exception&) { return QStringLiteral("failed"); };
        return d;
    }
    int runs()
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }
    // Runs still held on a pool thread.
    int waiting()
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    void report(std::optional<double> fraction)
    {
        SpeechAnalyzerTranscriptionBackend::ProgressCallback progress;
        {
            std::lock_guard lock(mutex_);
            progress = progress_;
        }
        progress(fraction);
    }
    void release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        taskPool().waitForDone(10000);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int runs_ = 0;
    int waiting_ = 0;
    bool released_ = false;
    SpeechAnalyzerTranscriptionBackend::ProgressCallback progress_;
};

class FakeRelauncher : public AppRelauncher {
public:
    bool startNewInstance() override
    {
        ++calls;
        return starts;
    }
    bool starts = true;
    int calls = 0;
};

struct OnboardingFlow : ::testing::Test {
    QString dir = test::makeTempDir(QStringLiteral("onboarding"));
    DefaultsStore defaults{dir + QStringLiteral("/defaults.ini")};
    ManualClock clock;
    FakeAudioPermissionProbe audio;
    PermissionManager permissions{audio, clock};
    FakeNotificationAuthorization notificationAuthorization;
    FakeDesktopNotifications notifications;
    BrowserAutomationPermissionService browser{[](const QString&) { return BrowserAutomationDecision::notRunning; }, &defaults};
    HeldDownload download;
    ModelDownloadService modelDownload{download.dependencies()};
    FakeRelauncher relauncher;
    int detectionStarts = 0, watcherStarts = 0, windowCloses = 0, flagClears = 0, dismissals = 0, quits = 0;
    bool windowMatches = true;
    std::unique_ptr<OnboardingModel> model;

    void SetUp() override
    {
        browser.setRunningBrowsers([] { return std::vector<BrowserAutomationPermissionService::BrowserTarget>{}; });
        OnboardingModel::Hooks hooks;
        hooks.startMeetingDetection = [this] { ++detectionStarts; };
        hooks.startProcessWatcher = [this] { ++watcherStarts; };
        hooks.closeOnboardingWindow = [this] {
            windowCloses += windowMatches;
            return windowMatches;
        };
        hooks.clearShowOnboarding = [this] { ++flagClears; };
        hooks.dismiss = [this] { ++dismissals; };
        hooks.quit = [this] { ++quits; };
        model = std::make_unique<OnboardingModel>(
            OnboardingModel::Services{audio, permissions, notificationAuthorization, notifications, browser, modelDownload,
                                      relauncher, defaults, clock},
            hooks);
    }
    void TearDown() override
    {
        model.reset();
        download.release();
        test::processEvents();
    }

    // Lets pool work and its main-thread answers run.
    void settle()
    {
        for (int i = 0; i < 2; ++i) {
            test::runUntil([&] { return taskPool().activeThreadCount() <= download.waiting(); });
            test::processEvents();
        }
    }
    // From the legal step's accept to the speech-model step.
    void throughPermissions()
    {
        model->acceptLegal();
        ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; })) << "no check was scheduled";
        clock.advance(2000);
        ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    }
};

TEST_F(OnboardingFlow, EveryStepLeadsToTheNextAndTheEndCompletesOnboarding)
{
    EXPECT_EQ(model->phase(), Phase::welcome);
    model->getStarted();
    EXPECT_EQ(model->phase(), Phase::legal);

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
    EXPECT_EQ(audio.requestCalls(), 1) << "the microphone is asked without a further click";

    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; }));
    EXPECT_TRUE(model->micGranted());
    settle();
    const int requestProbes = audio.probeCalls();
    EXPECT_EQ(requestProbes, 1) << "the system-audio request starts with the answer";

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
    model->requestAudioPermissions();
    ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 1; }));
    audio.setSystemAudioAuthorized(false);
    clock.advance(2000);
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    settle();
    model->advanceFromModelDownload();
    EXPECT_EQ(model->phase(), Phase::notifications);

    // Both checks have run; a late one would have moved the flow back.
    settle();
    EXPECT_EQ(model->phase(), Phase::notifications);
    EXPECT_FALSE(model->micGranted());
    EXPECT_FALSE(model->sysAudioGranted());

    // A press after the flow moved on: the flags follow, the step stays.
    audio.setRequestAnswer(true);
    audio.setSystemAudioAuthorized(true);
    model->requestAudioPermissions();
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
    for (const bool withProgress : {false, true}) {
        SCOPED_TRACE(withProgress ? "downloading" : "checking");
        SetUp(); // a fresh flow over the same service
        modelDownload.retry();
        const int runs = download.runs() + 1;
        ASSERT_TRUE(test::runUntil([&] { return download.runs() == runs; }));
        if (withProgress) {
            download.report(0.4);
            ASSERT_TRUE(test::runUntil([&] { return model->downloadState() == ModelDownloadState::downloading(0.4); }));
        }
        int announced = 0;
        QObject::connect(model.get(), &OnboardingModel::downloadStateChanged, [&] { ++announced; });
        model->getStarted();
        throughPermissions();
        settle();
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
    clock.advance(999);
    EXPECT_TRUE(notifications.sent.isEmpty());
    clock.advance(1);
    ASSERT_EQ(notifications.sent.size(), 1);
    const auto& sent = notifications.sent.first();
    EXPECT_EQ(sent.category, QStringLiteral("onboarding-test"));
    EXPECT_EQ(sent.title, QStringLiteral("Kelvara is ready"));
    EXPECT_EQ(sent.body, QStringLiteral("You'll see alerts like this when a meeting is detected."));
    EXPECT_EQ(sent.urgency, DesktopNotifications::Urgency::critical);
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

    SetUp();
    notificationAuthorization.requests = 0;
    model->skipNotifications();
    EXPECT_EQ(model->phase(), Phase::browserExplain);
    EXPECT_EQ(notificationAuthorization.requests, 0);
    EXPECT_FALSE(model->notificationsGranted());
}

TEST_F(OnboardingFlow, OnlyAnAuthorisedNotificationSettingCountsAsGranted)
{
    using Status = NotificationAuthorization::Status;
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
    notificationAuthorization.current.status = NotificationAuthorization::Status::authorized;
    model->triggerBrowserPermission();
    ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::done; }));
    settle();
    EXPECT_TRUE(model->notificationsGranted());
    EXPECT_TRUE(model->sysAudioGranted());
    EXPECT_EQ(notificationAuthorization.requests, 0) << "no prompt";
}

TEST_F(OnboardingFlow, AWindowOpenedAfterCompletionClosesItselfAtOnce)
{
    model->appeared();
    EXPECT_EQ(windowCloses, 0);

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
    EXPECT_FALSE(step.accepted());
    EXPECT_FALSE(step.canContinue());
    step.continuePressed();
    EXPECT_EQ(accepts, 0);
    EXPECT_FALSE(defaults.contains(LegalAcknowledgement::acknowledgedAtKey));

    step.toggle();
    step.toggle();
    EXPECT_FALSE(step.canContinue());
    step.toggle();
    EXPECT_TRUE(step.canContinue());
    EXPECT_FALSE(defaults.contains(LegalAcknowledgement::acknowledgedAtKey)) << "nothing stored before Continue";

    const QDateTime pressed = QDateTime::fromMSecsSinceEpoch(1772721000250, QTimeZone::utc());
    clock.setNow(pressed);
    step.continuePressed();
    EXPECT_EQ(accepts, 1);
    EXPECT_TRUE(defaults.boolValue(LegalAcknowledgement::acknowledgedKey));
    EXPECT_DOUBLE_EQ(defaults.doubleValue(LegalAcknowledgement::acknowledgedAtKey), 1772721000.25);

    // A later run overwrites the moment.
    clock.setNow(pressed.addMSecs(1500));
    step.continuePressed();
    EXPECT_DOUBLE_EQ(defaults.doubleValue(LegalAcknowledgement::acknowledgedAtKey), 1772721001.75);
}

} // namespace
