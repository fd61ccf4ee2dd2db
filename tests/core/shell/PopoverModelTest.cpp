/*
 * Exercises PopoverModel against the scripted ShellWorld fakes and a fake notification
 * authorization. Each test builds a fresh model through the fixture's make(), sets the world's
 * answers, and checks the banners, badges, tab styles, messages and journal lines the model
 * produces. The fixture's hooks write onboarding, relaunch and quit into the same journal the
 * services write to, so one QStringList records the order of every side effect. show() calls
 * appear() and then spins the event loop until the model's system-audio flag matches the world's,
 * because that permission is probed in the background.
 */
#include "ShellFakes.h"

#include "core/shell/PopoverModel.h"
#include "platform/notifications/NotificationAuthorization.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using Banner = PopoverModel::Banner;
using Status = NotificationAuthorization::Status;
using Style = NotificationAuthorization::AlertStyle;

namespace {

struct PopoverFixture : ::testing::Test {
    ShellWorld world;
    FakeNotificationAuthorization notifications;
    // What the relaunch hook reports back; a test sets it false to stand for a new instance that
    // never started.
    bool relaunchStarts = true;

    // Each call builds a new model over the same world, so a test can play a later launch by
    // calling make() again while the defaults store, and any flag written to it, carries over.
    std::unique_ptr<PopoverModel> make()
    {
        PopoverModel::Hooks hooks;
        hooks.openOnboarding = [this] { world.journal << QStringLiteral("onboarding"); };
        hooks.relaunch = [this] {
            world.journal << QStringLiteral("relaunch");
            return relaunchStarts;
        };
        hooks.quit = [this] { world.journal << QStringLiteral("quit"); };
        return std::make_unique<PopoverModel>(world.state, world.recording, *world.defaults, notifications, world.services(), hooks);
    }
    // Marks onboarding done in the defaults store; without it appear() opens onboarding instead of
    // running the launch cleanup.
    void onboarded() { world.defaults->setBool(QStringLiteral("onboarding.completed"), true); }
    // Shows the popover and lets the background permission probe answer.
    void show(PopoverModel& model)
    {
        model.appear();
        // The condition compares against the world's current value, so flipping
        // systemAudioAuthorized before show() makes the loop wait for the model to pick up the new
        // answer.
        runUntil([&] { return model.sysAudioOK() == world.systemAudioAuthorized; });
        // One more pass of the event loop after the probe has answered, before the test reads any
        // state.
        processEvents();
    }
};

} // namespace

TEST_F(PopoverFixture, BannersAppearInOrderUnderTheirConditions)
{
    // Each case sets four world conditions and a download state and lists the banners expected, in
    // the model's order: database, notification, system-audio restart, then a download banner.
    struct Case {
        bool dbError, nudge, sysAudio, recording;
        ModelDownloadState download;
        std::vector<Banner> expected;
    };
    // Reading the rows: idle, checking, completed and unsupported downloads add no banner,
    // downloading adds modelDownloading and failed adds modelFailed; a missing system-audio
    // permission adds systemAudioRestart only when not recording.
    const std::vector<Case> cases = {
        {false, false, true, false, ModelDownloadState::idle(), {}},
        {true, true, false, false, ModelDownloadState::downloading(0.5),
         {Banner::database, Banner::notification, Banner::systemAudioRestart, Banner::modelDownloading}},
        {false, false, false, true, ModelDownloadState::failed("x"), {Banner::modelFailed}}, // no restart while recording
        {true, false, true, true, ModelDownloadState::completed(), {Banner::database}},
        {false, true, false, false, ModelDownloadState::checking(), {Banner::notification, Banner::systemAudioRestart}},
        {false, false, true, false, ModelDownloadState::unsupported("u"), {}},
    };
    // Onboarding is done for every case, so appear() takes the normal path.
    onboarded();
    for (const Case& c : cases) {
        world.databaseError = c.dbError ? std::optional<QString>(QStringLiteral("disk I/O error")) : std::nullopt;
        world.systemAudioAuthorized = c.sysAudio;
        // A nudge is a denied status with no alert style; the other cases are authorized with
        // banner style, which gives no notification banner.
        notifications.current = c.nudge ? NotificationAuthorization::Settings{Status::denied, Style::none}
                                        : NotificationAuthorization::Settings{Status::authorized, Style::banner};
        world.recording.setIsRecording(c.recording);
        // A fresh model per case, so nothing an earlier case's model learned carries into the
        // next.
        auto model = make();
        model->setDownloadState(c.download);
        show(*model);
        EXPECT_EQ(model->banners(), c.expected);
    }
}

TEST_F(PopoverFixture, HeaderShowsPermissionsAndTheCurrentActivity)
{
    world.micAuthorized = false;
    world.systemAudioAuthorized = false;
    auto model = make();
    show(*model);
    // With both permissions missing, the badges show their warning symbols and report false; with
    // no dictation and no recording there is no activity.
    EXPECT_EQ(model->micBadge(), (PopoverModel::StatusBadge{"mic.slash.fill", "Mic", false}));
    EXPECT_EQ(model->audioBadge(), (PopoverModel::StatusBadge{"exclamationmark.shield.fill", "Audio", false}));
    EXPECT_FALSE(model->activity());

    // The steps show the precedence: a dictation activity shows while nothing records, an active
    // recording overrides it, pausing turns it to Paused, and a failed dictation with the meeting
    // stopped shows nothing.
    model->setDictationActivity(DictationActivity::transcribing);
    EXPECT_EQ(model->activity(), (PopoverModel::Activity{"Transcribing", "text.bubble.fill", ShellColor::blue}));
    world.recordingStarts();
    EXPECT_EQ(model->activity(), (PopoverModel::Activity{"Recording", "record.circle.fill", ShellColor::red}));
    world.recording.setIsPaused(true);
    EXPECT_EQ(model->activity(), (PopoverModel::Activity{"Paused", "pause.fill", ShellColor::orange}));
    model->setDictationActivity(DictationActivity::failed);
    world.recording.stopMeeting();
    EXPECT_FALSE(model->activity());

    world.micAuthorized = true;
    world.systemAudioAuthorized = true;
    // show() is called again so the changed permissions are probed before the badges are read.
    show(*model);
    EXPECT_EQ(model->micBadge(), (PopoverModel::StatusBadge{"mic.fill", "Mic", true}));
    EXPECT_EQ(model->audioBadge(), (PopoverModel::StatusBadge{"checkmark.shield.fill", "Audio", true}));
}

TEST_F(PopoverFixture, TabColourAndMeterFollowTheRecording)
{
    auto model = make();
    using S = PopoverModel::TabStyle;
    // TabStyle compares field by field: title, three flags and a colour; the selected tab 0 starts
    // in brand teal, the others in primary with all flags off.
    EXPECT_EQ(model->tab(0), (S{"Listen", true, true, false, ShellColor::brandTeal}));
    EXPECT_EQ(model->tab(1), (S{"Records", false, false, false, ShellColor::primary}));
    world.recordingStarts();
    world.state.setSelectedTab(2);
    // While recording, the Listen tab turns red with its third flag set even though tab 2 is
    // selected; the selected tab keeps the first two flags and brand teal.
    EXPECT_EQ(model->tab(0), (S{"Listen", false, false, true, ShellColor::red}));
    EXPECT_EQ(model->tab(2), (S{"Settings", true, true, false, ShellColor::brandTeal}));
    world.recording.setIsPaused(true);
    // Pausing returns the unselected Listen tab to primary with every flag off.
    EXPECT_EQ(model->tab(0), (S{"Listen", false, false, false, ShellColor::primary}));
    world.state.setSelectedTab(7); // out of range: nothing highlighted
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(model->tab(i).selected);
}

TEST_F(PopoverFixture, AppearWithoutOnboardingOpensItAndSkipsTheCleanUp)
{
    auto model = make();
    show(*model);
    model->disappear();
    // Without onboarding the hook opens it and no cleanup is journaled.
    EXPECT_EQ(world.journal, (QStringList{"onboarding", "sync"}));

    onboarded();
    world.journal.clear();
    show(*model);
    model->disappear();
    // Once onboarded, the launch cleanup comes first, followed by the syncs.
    EXPECT_EQ(world.journal, (QStringList{"cleanup", "sync", "sync"}));
}

TEST_F(PopoverFixture, NotificationCheckRunsOnceAndNeverAfterDismissal)
{
    onboarded();
    notifications.current = {Status::denied, Style::none};
    auto model = make();
    show(*model);
    show(*model);
    // Two show() calls on one model still ask the notification settings only once.
    EXPECT_EQ(notifications.settingsCalls, 1);
    EXPECT_EQ(model->notificationMessage(), QStringLiteral("Notifications are off. Kelvara can't alert you when calls start."));
    EXPECT_EQ(model->notificationButtonTitle(), QStringLiteral("Enable"));

    model->dismissNotificationNudge();
    // Dismissal is stored in the defaults, so it outlives this model.
    EXPECT_TRUE(world.defaults->boolValue(PopoverModel::nudgeDismissedKey));
    EXPECT_TRUE(model->banners().empty());

    auto next = make(); // a later launch
    show(*next);
    // A new model over the same store neither asks again nor shows the nudge, because the
    // dismissal flag is set.
    EXPECT_EQ(notifications.settingsCalls, 1);
    EXPECT_TRUE(next->banners().empty());
}

TEST_F(PopoverFixture, NotificationStatusesGiveTheirMessages)
{
    onboarded();
    struct Case {
        NotificationAuthorization::Settings settings;
        bool grant;
        std::optional<QString> message;
        bool authIssue;
    };
    // With grant true the fake grants the not-determined request, so no banner shows; with grant
    // false the refusal becomes an auth issue whose button reads Enable, while the provisional
    // case's button reads Fix.
    const std::vector<Case> cases = {
        {{Status::authorized, Style::alert}, false, std::nullopt, false},
        {{Status::provisional, Style::none}, false,
         QStringLiteral("Notifications are set to Scheduled Summary. Switch Kelvara to **Alerts** in your desktop's settings so recording prompts appear immediately."),
         false},
        {{Status::notDetermined, Style::none}, true, std::nullopt, false},
        {{Status::notDetermined, Style::none}, false,
         QStringLiteral("Notifications are required to detect calls. Enable them so you don't miss a meeting."), true},
    };
    for (const Case& c : cases) {
        notifications.current = c.settings;
        notifications.grant = c.grant;
        auto model = make();
        show(*model);
        // Only the notification condition varies here, so any banner at all is the notification
        // banner.
        const bool shown = !model->banners().empty();
        EXPECT_EQ(shown, c.message.has_value());
        if (c.message) {
            EXPECT_EQ(model->notificationMessage(), *c.message);
            EXPECT_EQ(model->notificationIsAuthIssue(), c.authIssue);
            EXPECT_EQ(model->notificationButtonTitle(), c.authIssue ? QStringLiteral("Enable") : QStringLiteral("Fix"));
        }
    }
}

TEST_F(PopoverFixture, DatabaseRetryClearsTheBannerOnSuccessAndShowsTheNewErrorOnFailure)
{
    // The error is set before make(), and the banner shows without a show() call.
    world.databaseError = QStringLiteral("unable to open database file");
    auto model = make();
    EXPECT_EQ(model->banners(), std::vector<Banner>{Banner::database});

    world.databaseErrorAfterRetry = QStringLiteral("database disk image is malformed");
    // The retry hook copies databaseErrorAfterRetry into databaseError and then throws; the model
    // must still show the new error after the throw.
    world.retryThrows = true;
    model->retryDatabase();
    EXPECT_EQ(model->databaseError(), QStringLiteral("database disk image is malformed"));

    world.databaseErrorAfterRetry.reset();
    world.retryThrows = false;
    // A retry that leaves no error clears both the error and the banner.
    model->retryDatabase();
    EXPECT_FALSE(model->databaseError());
    EXPECT_TRUE(model->banners().empty());
}

TEST_F(PopoverFixture, DownloadBannerTextAndTheButtons)
{
    auto model = make();
    model->setDownloadState(ModelDownloadState::downloading(0.5));
    // The fraction becomes a whole percent: 0.5 gives 50% and 0.994 gives 99%; an unknown fraction
    // gives no text.
    EXPECT_EQ(model->downloadPercentText(), QStringLiteral("50%"));
    model->setDownloadState(ModelDownloadState::downloading(0.994));
    EXPECT_EQ(model->downloadPercentText(), QStringLiteral("99%"));
    model->setDownloadState(ModelDownloadState::downloading(std::nullopt));
    EXPECT_FALSE(model->downloadPercentText());

    model->retryModelDownload();
    // restart() calls the relaunch hook and, since it reported a start, then quits; the journal
    // keeps that order after the download retry.
    model->restart();
    EXPECT_EQ(world.journal, (QStringList{"retryDownload", "relaunch", "quit"}));
}

TEST_F(PopoverFixture, RestartStaysWhenTheNewInstanceDidNotStart)
{
    auto model = make();
    relaunchStarts = false;
    model->restart();
    EXPECT_EQ(world.journal, QStringList{"relaunch"}) << "quitting now would leave no Kelvara running";
}

TEST_F(PopoverFixture, ADatabaseThatOpenedWithAProblemIsToldWithoutRetry)
{
    const QString found = QStringLiteral("Your transcripts database is damaged (Page 7: btreeInitPage() returns error code 11). "
                                         "The last good backup was kept as kelvara.db.pre-migrate-backup.");
    world.databaseWarning = found;
    auto model = make();
    // A warning from a database that did open gives the problem title, the warning as detail, and
    // no retry.
    EXPECT_EQ(model->banners(), std::vector<Banner>{Banner::database});
    EXPECT_EQ(model->databaseBannerTitle(), QStringLiteral("Kelvara found a problem with your transcripts."));
    EXPECT_EQ(model->databaseBannerDetail(), found);
    EXPECT_FALSE(model->databaseBannerOffersRetry());

    // Once an open error is also set, a new model shows the open-failure title and error text and
    // offers a retry.
    world.databaseError = QStringLiteral("unable to open database file");
    auto failed = make();
    EXPECT_EQ(failed->databaseBannerTitle(), QStringLiteral("Kelvara couldn't open your transcripts."));
    EXPECT_EQ(failed->databaseBannerDetail(), QStringLiteral("unable to open database file"));
    EXPECT_TRUE(failed->databaseBannerOffersRetry());
}
