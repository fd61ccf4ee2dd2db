/*
 * Checks the service that watches a recording for silence, offers to end it through the
 * meeting-end panel, and stops it on request. SilenceWatch builds a clock, the panel, a
 * notification panel and the app events, and hands them to the service with callbacks that read
 * its own fields, so each test can change recording, pause, silence and level between seconds.
 * play drives time one second at a time and processes events, and the tests then compare the
 * prompt, stop and tab-switch counters. The timings the tests expect are these: checks every ten
 * seconds; a prompt at 120 s of silence before any sound is seen, or at 300 s after sound; and a
 * 30 s panel that counts as Keep when left alone.
 */
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/library/AutoStopService.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvara;

namespace {

// A clock whose one-shot timers run a little late, as a busy main loop may make them.
class LateOneShotClock : public ManualClock {
public:
    // Runs every one-shot timer 5 ms after the delay asked for, so a timer due at the same moment
    // as another fires after it.
    TimerId after(qint64 delayMs, std::function<void()> fn) override { return ManualClock::after(delayMs + 5, std::move(fn)); }
};

// Templated on the clock so the same harness can run with LateOneShotClock.
template <class ClockType>
class SilenceWatch {
public:
    SilenceWatch()
    {
        // Counts prompts by the panel's shown signal rather than by asking the service.
        QObject::connect(&panel, &MeetingEndPanel::panelShown, [this] { ++prompts; });
        QObject::connect(&events, &AppEvents::switchToNotesTab, [this] { ++tabSwitches; });
        // The service gets the shared objects and five callbacks, in this order: recording,
        // paused, silence seconds, level, and stop; each reads the harness field at call time.
        service = std::make_unique<AutoStopService>(AutoStopService::Collaborators{
            clock, panel, notices, events, [this] { return recording; }, [this] { return paused; },
            [this] { return silence; }, [this] { return level; },
            [this] {
                // Acts as a real stop would: it counts the stop, marks the recording as ended and
                // ends monitoring, which later tests check through isMonitoring.
                ++stops;
                recording = false;
                service->stopMonitoring();
            }});
        // Monitoring starts at construction, so clock time zero is the start of the recording.
        service->startMonitoring();
    }

    // Plays seconds of sound or silence, one second at a time, as the level monitor reports them.
    void play(int seconds, bool sound)
    {
        // Silent seconds add one to the silence count; any sound second resets it to 0. For
        // example, play(5, true) followed by play(125, false) leaves silence at 125 with the clock
        // at 130 s.
        for (int i = 0; i < seconds; ++i) {
            if (sound) {
                silence = 0;
                level = -20.0f;
            } else {
                silence += 1;
                level = -std::numeric_limits<float>::infinity();
            }
            // Each advance of 1000 ms fires any check that falls due in that second; processEvents
            // then delivers queued signals before the next second.
            clock.advance(1000);
            test::processEvents();
        }
    }

    // Declaration order matters: clock comes before panel and notices, which take it, and service
    // comes last, so it is destroyed first.
    ClockType clock;
    MeetingEndPanel panel{clock};
    NotificationPanel notices{clock};
    AppEvents events;
    std::unique_ptr<AutoStopService> service;
    bool recording = true;
    bool paused = false;
    double silence = 0;
    // Starts at minus infinity, meaning no sound until play or a test sets a level.
    float level = -std::numeric_limits<float>::infinity();
    int prompts = 0;
    int stops = 0;
    int tabSwitches = 0;
};

using Watch = SilenceWatch<ManualClock>;

} // namespace

TEST(AutoStop, NoSoundAtAllPromptsOnceAtTheFirstCheckAfterTwoMinutes)
{
    Watch w;
    // After 119 silent seconds the last check was at 110 s, so no prompt yet; the check at 120 s
    // sees 120 s of silence.
    w.play(119, false);
    EXPECT_EQ(w.prompts, 0);
    w.play(1, false);
    ASSERT_EQ(w.prompts, 1);
    EXPECT_TRUE(w.panel.isActive());
    EXPECT_EQ(w.panel.currentLine(), QStringLiteral("No audio for 2 minutes. Closing in 30s, recording continues"));

    // Keep dismisses the first prompt, and three more hours of silence bring no second prompt,
    // because no check has seen sound since.
    w.panel.pressKeep();
    EXPECT_FALSE(w.panel.isActive());
    EXPECT_TRUE(w.service->initialPromptDismissed());
    w.play(3 * 3600, false);
    EXPECT_EQ(w.prompts, 1);
    EXPECT_EQ(w.stops, 0);
}

TEST(AutoStop, ThresholdIsCheckedOnlyEveryTenSeconds)
{
    Watch w;
    // Silence is reset to 0 at each of these seconds, so the count restarts from the 6th second.
    w.play(5, true);   // sound for the first 5 s, but no check sees it
    w.play(125, false); // checks at 10..130 s see silence only; 120 s of it first at 130 s
    EXPECT_EQ(w.prompts, 1);
    // The sound fell between checks, so the service never registered any audio.
    EXPECT_FALSE(w.service->hasSeenAudio());
}

TEST(AutoStop, SpeechThenSilencePromptsAfterFiveMinutesAndKeepNeedsSoundAgain)
{
    Watch w;
    w.play(30, true);
    w.play(299, false);
    EXPECT_EQ(w.prompts, 0);
    // The clock is at 330 s and silence at 300; the check at 320 s saw only 290.
    w.play(1, false); // the check at 330 s sees 300 s of silence
    ASSERT_EQ(w.prompts, 1);
    EXPECT_EQ(w.panel.currentLine(), QStringLiteral("No audio for 5 minutes. Closing in 30s, recording continues"));
    w.panel.pressKeep();

    w.play(900, false);
    EXPECT_EQ(w.prompts, 1);
    // The check at 1240 s falls in this sound window and sees level -20. The later prompt comes at
    // 1540 s, where the silence count first reaches 300 at a check.
    w.play(10, true); // a check during sound re-arms the prompt
    w.play(299, false);
    EXPECT_EQ(w.prompts, 1);
    w.play(10, false);
    EXPECT_EQ(w.prompts, 2);
    EXPECT_EQ(w.stops, 0);
}

TEST(AutoStop, UnansweredPromptClosesAfterThirtySecondsAndCountsAsKeep)
{
    Watch w;
    w.play(120, false);
    ASSERT_EQ(w.prompts, 1);
    // The prompt appeared at 120 s, so the panel is still up at 149 s and gone at 150 s.
    w.play(29, false);
    EXPECT_TRUE(w.panel.isActive());
    w.play(1, false);
    EXPECT_FALSE(w.panel.isActive());
    EXPECT_EQ(w.stops, 0);
    EXPECT_TRUE(w.recording);
    // A panel that times out is treated as Keep: no stop, the recording continues, and no notice
    // or tab switch follows.
    EXPECT_TRUE(w.service->initialPromptDismissed());
    w.play(3600, false);
    EXPECT_EQ(w.prompts, 1);
    EXPECT_EQ(w.tabSwitches, 0);
    EXPECT_FALSE(w.notices.current().has_value());
}

TEST(AutoStop, PanelCountdownEndingBeforeTheGraceTimerStillKeeps)
{
    // The panel ends its countdown with its stop action; that must not stop this recording.
    SilenceWatch<LateOneShotClock> w;
    // With timers 5 ms late, the panel's own countdown ends before the service's grace timer, and
    // the recording must still continue.
    w.play(120, false);
    ASSERT_EQ(w.prompts, 1);
    w.play(31, false);
    EXPECT_FALSE(w.panel.isActive());
    EXPECT_EQ(w.stops, 0);
    EXPECT_TRUE(w.recording);
    EXPECT_TRUE(w.service->initialPromptDismissed());
}

TEST(AutoStop, StopEndsTheMeetingShowsTheNoticeAndSwitchesToTheRecordsTab)
{
    Watch w;
    w.play(30, true);
    w.play(300, false);
    ASSERT_EQ(w.prompts, 1);
    // The prompt appeared at 330 s; Stop is pressed 12 s later, inside the 30 s window.
    w.play(12, false);
    w.panel.pressStop();
    EXPECT_EQ(w.stops, 1);
    EXPECT_FALSE(w.service->isMonitoring());
    // The notice is checked only after queued events have been processed.
    test::processEvents();
    ASSERT_TRUE(w.notices.current().has_value());
    const Notice& n = *w.notices.current();
    EXPECT_EQ(n.icon, QStringLiteral("stop.circle.fill"));
    EXPECT_EQ(n.iconColor, NoticeColor::systemOrange);
    EXPECT_EQ(n.title, QStringLiteral("Recording stopped"));
    EXPECT_EQ(n.body, QStringLiteral("No audio was detected. Your notes are being prepared."));
    EXPECT_FALSE(n.primaryButton.has_value());
    EXPECT_EQ(n.autoDismissSeconds, 10);
    EXPECT_EQ(w.tabSwitches, 1);

    // The grace timer is gone: nothing else happens later.
    w.play(60, false);
    EXPECT_EQ(w.stops, 1);
    EXPECT_EQ(w.prompts, 1);
}

TEST(AutoStop, PausedRecordingsAreNeverPrompted)
{
    Watch w;
    w.paused = true;
    // While paused there is no prompt, even though the silence count reaches 1800.
    w.play(1800, false);
    EXPECT_EQ(w.prompts, 0);
    w.paused = false;
    // After unpausing, silence is already past 120, so the very next check at 1810 s prompts.
    w.play(10, false);
    EXPECT_EQ(w.prompts, 1);
}

TEST(AutoStop, MinusSixtyDecibelsIsSilenceAndJustAboveIsSound)
{
    Watch w;
    // The 120th second is played by hand so that one check sees a chosen level with silence
    // already at 120.
    w.play(119, false);
    w.level = -60.0f;
    w.silence = 120;
    w.clock.advance(1000);
    test::processEvents();
    EXPECT_EQ(w.prompts, 1);

    Watch loud;
    loud.play(119, false);
    // The level decides sound, not the silence count: -59.9 dB is treated as sound even with 120
    // silent seconds, so there is no prompt.
    loud.level = -59.9f;
    loud.silence = 120;
    loud.clock.advance(1000);
    test::processEvents();
    EXPECT_EQ(loud.prompts, 0);
    EXPECT_TRUE(loud.service->hasSeenAudio());
}

TEST(AutoStop, NotificationActionsKeepOrStop)
{
    Watch keep;
    keep.play(120, false);
    // An unknown action identifier is ignored and leaves the prompt undismissed.
    keep.service->handleNotificationResponse(QStringLiteral("SOMETHING_ELSE"));
    EXPECT_FALSE(keep.service->initialPromptDismissed());
    keep.service->handleNotificationResponse(QStringLiteral("AUTO_STOP_KEEP"));
    EXPECT_TRUE(keep.service->initialPromptDismissed());
    EXPECT_EQ(keep.stops, 0);

    Watch stop;
    stop.play(120, false);
    stop.service->handleNotificationResponse(QStringLiteral("AUTO_STOP_NOW"));
    EXPECT_EQ(stop.stops, 1);
}

TEST(AutoStop, StopMonitoringEndsTheWatchAndANewRecordingStartsClean)
{
    Watch w;
    w.play(120, false);
    w.panel.pressKeep();
    // After monitoring ends, 600 more silent seconds bring no prompt.
    w.service->stopMonitoring();
    EXPECT_FALSE(w.service->isMonitoring());
    w.play(600, false);
    EXPECT_EQ(w.prompts, 1);

    // The new recording starts from zero silence; startMonitoring clears the dismissed state, so
    // 120 s of silence prompt again.
    w.silence = 0;
    w.service->startMonitoring();
    EXPECT_FALSE(w.service->initialPromptDismissed());
    w.play(120, false);
    EXPECT_EQ(w.prompts, 2);
}

TEST(AutoStop, AnswersAfterTheServiceIsGoneDoNothing)
{
    Watch w;
    w.play(120, false);
    ASSERT_TRUE(w.panel.isActive());
    // The panel stays up while the service is destroyed; pressing Stop afterwards must not reach
    // the stop callback.
    w.service.reset();
    w.panel.pressStop();
    EXPECT_EQ(w.stops, 0);
    w.play(60, false);
    EXPECT_EQ(w.stops, 0);
}

TEST(AutoStop, APromptOutlivingItsRecordingNeitherStopsNorMutesTheNextOne)
{
    struct Case {
        const char* name;
        bool pressStop; // else the stale countdown runs out
    };
    // Each case runs on a fresh Watch: one presses Stop on the old panel, the other lets its 30 s
    // countdown expire.
    for (const Case c : {Case{"stale Stop", true}, Case{"stale countdown", false}}) {
        Watch w;
        w.play(120, false);
        ASSERT_TRUE(w.panel.isActive()) << c.name;
        // The recording is stopped elsewhere (the Listen tab) while the prompt is up, and the next
        // one starts at once.
        w.recording = false;
        // Ending monitoring while the prompt is shown closes the panel.
        w.service->stopMonitoring();
        EXPECT_FALSE(w.panel.isActive()) << c.name;
        w.recording = true;
        w.silence = 0;
        w.service->startMonitoring();
        if (c.pressStop) {
            w.panel.pressStop();
            EXPECT_EQ(w.stops, 0) << c.name;
        } else {
            w.play(31, false);
        }
        // A stale answer must neither stop the new recording nor count as Keep for it.
        EXPECT_FALSE(w.service->initialPromptDismissed()) << c.name;
        // The new recording then prompts at its own 120 s of silence, giving a second prompt in
        // total.
        w.play(120, false);
        EXPECT_EQ(w.prompts, 2) << c.name;
        EXPECT_EQ(w.stops, 0) << c.name;
    }
}
