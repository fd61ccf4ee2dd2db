/*
 * Builds the scripted world the onboarding tests run the model over. It holds a temp defaults
 * file, a manual clock, fake audio, notification and relaunch services, and a browser permission
 * service fed by a test-controlled set of running browsers. It also holds a real
 * ModelDownloadService whose back end HeldDownload keeps blocked. OnboardingWorld owns all of
 * these and builds OnboardingModel over them, with hooks that only count what the shell would do.
 * Members are declared so that each is constructed after the ones it refers to. The destructor
 * drops the model before releasing held downloads, so pool threads can finish.
 */
#pragma once

#include "core/capture/PermissionManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/TaskPool.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/onboarding/AppRelauncher.h"
#include "core/onboarding/OnboardingModel.h"
#include "core/transcription/CancellationToken.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "platform/notify/FakeDesktopNotifications.h"
#include "support/TestSupport.h"

#include <QSet>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelvara::test {

using Phase = OnboardingModel::Phase;

// A speech-model back end whose runs wait until the test lets them finish.
class HeldDownload {
public:
    // The back end reports the model as not installed. Each preparation call counts a run, keeps
    // its progress callback for report(), and blocks until release() or cancellation of its token,
    // waiting at most two minutes.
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
    // Copies the callback under the lock but calls it outside, so the callback can reach back into
    // this object without deadlocking. It needs at least one run first, since before that the
    // stored callback is empty.
    void report(std::optional<double> fraction)
    {
        SpeechAnalyzerTranscriptionBackend::ProgressCallback progress;
        {
            std::lock_guard lock(mutex_);
            progress = progress_;
        }
        progress(fraction);
    }
    // released_ is never reset, so any run started later returns at once; the pool is then given
    // up to 10 s to drain.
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

// starts chooses whether a relaunch succeeds; calls counts the attempts.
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

// The flow over scripted services; hooks count what the shell would do.
struct OnboardingWorld {
    QString dir = test::makeTempDir(QStringLiteral("onboarding"));
    DefaultsStore defaults{dir + QStringLiteral("/defaults.ini")};
    ManualClock clock;
    FakeAudioPermissionProbe audio;
    PermissionManager permissions{audio, clock};
    FakeNotificationAuthorization notificationAuthorization;
    FakeDesktopNotifications notifications;
    // The browsers that run, by bundle id; none unless a test starts one.
    QSet<QString> runningBrowsers;
    // A browser's decision combines whether its id is in runningBrowsers with the consent stored
    // in defaults.
    BrowserAutomationPermissionService browser{
        [this](const QString& id) {
            return BrowserAutomationPermissionService::liveDecision(id, runningBrowsers.contains(id), defaults);
        },
        &defaults};
    HeldDownload download;
    ModelDownloadService modelDownload{download.dependencies()};
    FakeRelauncher relauncher;
    // Counters that the hooks below increment, compared by tests after the flow.
    int detectionStarts = 0, watcherStarts = 0, windowCloses = 0, flagClears = 0, dismissals = 0, quits = 0;
    bool windowMatches = true;
    bool trayHost = true;
    std::unique_ptr<OnboardingModel> model;

    OnboardingWorld() { makeModel(); }
    // The model goes first so no answer reaches it; then any held run is released, so its pool
    // thread ends before the members it uses are destroyed.
    ~OnboardingWorld()
    {
        model.reset();
        download.release();
        test::processEvents();
    }

    // A fresh flow over the same services.
    void makeModel()
    {
        browser.setRunningBrowsers([this] {
            std::vector<BrowserAutomationPermissionService::BrowserTarget> running;
            for (const auto& target : BrowserAutomationPermissionService::watchedBrowsers())
                if (runningBrowsers.contains(target.bundleID))
                    running.push_back(target);
            return running;
        });
        OnboardingModel::Hooks hooks;
        hooks.startMeetingDetection = [this] { ++detectionStarts; };
        hooks.startProcessWatcher = [this] { ++watcherStarts; };
        hooks.closeOnboardingWindow = [this] {
            // Counts a close only when a window matched, and returns the match so the model can
            // fall back to clearing the flag and dismissing.
            windowCloses += windowMatches;
            return windowMatches;
        };
        hooks.clearShowOnboarding = [this] { ++flagClears; };
        hooks.dismiss = [this] { ++dismissals; };
        hooks.quit = [this] { ++quits; };
        hooks.trayHost = [this] { return trayHost; };
        model = std::make_unique<OnboardingModel>(
            OnboardingModel::Services{audio, permissions, notificationAuthorization, notifications, browser, modelDownload,
                                      relauncher, defaults, clock},
            hooks);
    }
    // Lets pool work and its main-thread answers run.
    void settle()
    {
        // Two rounds, because pool work that finishes can post main-thread answers that start more
        // pool work. Held runs are discounted, since they stay active until release.
        for (int i = 0; i < 2; ++i) {
            test::runUntil([&] { return taskPool().activeThreadCount() <= download.waiting(); });
            test::processEvents();
        }
    }
    // From the legal step's accept to the speech-model step.
    void throughPermissions()
    {
        model->acceptLegal();
        // A pending timer means the microphone answer arrived and the system-audio check was
        // scheduled; advancing 2000 ms fires it.
        ASSERT_TRUE(test::runUntil([&] { return clock.pendingTimers() > 0; })) << "no check was scheduled";
        clock.advance(2000);
        ASSERT_TRUE(test::runUntil([&] { return model->phase() == Phase::modelDownload; }));
    }
};

} // namespace kelvara::test
