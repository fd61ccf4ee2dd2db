/*
 * Tests the capture layer's level bookkeeping against a ManualClock, so every staleness check and
 * one-second timer runs on time that the test advances itself. MicDeadDetector and AudioLevelStore
 * are tested on their own. AudioLevelMonitor is driven through the LevelMonitor fixture, where
 * processEvents delivers queued starts, stops and timer ticks. RecordingCoordinator is tested
 * mostly with a null monitor and empty callbacks, and once wired to a real monitor to check how it
 * mirrors the silence warning and calls its pause and resume callbacks.
 */
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/MicDeadDetector.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/Clock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

TEST(MicDeadDetector, FiresOnTheSixtiethQuietMicSecondWhileTheOtherSideTalks)
{
    // Each tick passes the mic level, the other side's level and one second; ticks 1 through 59
    // with a quiet mic and a loud other side count up without firing.
    MicDeadDetector detector(60, -60.0f);
    for (int i = 1; i < 60; ++i)
        EXPECT_FALSE(detector.tick(-160, -20, 1)) << i;
    // Both quiet: the count neither grows nor resets.
    for (int i = 0; i < 45; ++i)
        EXPECT_FALSE(detector.tick(-160, -160, 1));
    // After 59 counted seconds and 45 neutral ones, the count sits one short of the threshold of
    // 60, so the next quiet-mic tick is the one that fires.
    EXPECT_EQ(detector.micFlatSeconds, 59);
    EXPECT_TRUE(detector.tick(-160, -20, 1));
    EXPECT_FALSE(detector.tick(-160, -20, 1)); // once
    MicDeadDetector reset(60, -60.0f);
    reset.tick(-160, -20, 1);
    reset.tick(-60, -20, 1); // exactly -60 is sound
    // One counted second is reset to 0 by a level equal to the threshold, so only levels strictly
    // below -60 count as flat.
    EXPECT_EQ(reset.micFlatSeconds, 0);
}

TEST(AudioLevelStore, LevelsGoStaleAfterThreeSecondsForTheCheckOnly)
{
    ManualClock clock;
    AudioLevelStore store(clock);
    // With nothing stored yet, the level reads as -160, the same floor returned once a stored
    // level goes stale.
    EXPECT_EQ(store.currentMicPowerLevel(clock.elapsedMs()), -160.0f);
    store.update(-20);
    store.updateSystemPowerLevel(-40);
    // A stored level stays current for exactly 3000 ms: at 3000 elapsed it is still -20, and at
    // 3001 it reads -160.
    clock.advance(3000);
    EXPECT_EQ(store.currentMicPowerLevel(clock.elapsedMs()), -20.0f);
    clock.advance(1);
    EXPECT_EQ(store.currentMicPowerLevel(clock.elapsedMs()), -160.0f);
    EXPECT_EQ(store.currentSystemPowerLevel(clock.elapsedMs()), -160.0f);
    // effectivePowerLevel and lastSystemPowerLevel skip the staleness check and still return the
    // last values stored.
    EXPECT_EQ(store.effectivePowerLevel(), -20.0f);
    EXPECT_EQ(store.lastSystemPowerLevel(), -40.0f);
}

class LevelMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The start only takes effect once the event loop runs, so processEvents here is what
        // begins the per-second checks.
        monitor.start(true);
        processEvents();
    }
    // One check per second, with the given levels stored just before it.
    void seconds(int count, std::optional<float> mic, std::optional<float> sys = std::nullopt)
    {
        for (int i = 0; i < count; ++i) {
            if (mic)
                store.update(*mic);
            if (sys)
                store.updateSystemPowerLevel(*sys);
            // Each 1000 ms advance lets the monitor's timer fire once inside processEvents, after
            // that second's levels have been stored.
            clock.advance(1000);
            processEvents();
        }
    }

    ManualClock clock;
    AudioLevelStore store{clock};
    bool paused = false;
    // The lambda is the monitor's pause query; tests flip paused to stop checks from counting.
    AudioLevelMonitor monitor{clock, store, [this] { return paused; }};
};

TEST_F(LevelMonitor, SilenceWarnsOncePerStretchAndSoundClearsIt)
{
    int warnings = 0;
    // Only rising edges add to warnings, so a warning held across several checks counts once.
    QObject::connect(&monitor, &AudioLevelMonitor::showSilenceWarningChanged, [&](bool on) { warnings += on ? 1 : 0; });
    // Twenty silent checks give a duration of 19, so the count starts at 0 on the first silent
    // second and the warning appears on the 21st.
    seconds(20, -100);
    EXPECT_FALSE(monitor.showSilenceWarning());
    EXPECT_EQ(monitor.silenceDurationSeconds(), 19);
    seconds(1, -100);
    EXPECT_TRUE(monitor.showSilenceWarning());
    seconds(4, -100);
    EXPECT_EQ(warnings, 1);
    // A level of -60 counts as sound: it drops the warning, ends the silence, zeroes its duration
    // and adds one active second.
    seconds(1, -60);
    EXPECT_FALSE(monitor.showSilenceWarning());
    EXPECT_FALSE(monitor.isSilent());
    EXPECT_EQ(monitor.silenceDurationSeconds(), 0);
    EXPECT_EQ(monitor.activeAudioSeconds(), 1);
    // The new silent stretch needs the full 21 checks again before the second warning.
    seconds(21, -100);
    EXPECT_TRUE(monitor.showSilenceWarning());
    EXPECT_EQ(warnings, 2);
}

TEST_F(LevelMonitor, PausedChecksCountNothing)
{
    seconds(3, -10);
    paused = true;
    // While paused, loud seconds add no active time, so the count stays at 3.
    seconds(30, -10);
    EXPECT_EQ(monitor.activeAudioSeconds(), 3);
    paused = false;
    seconds(30, -100);
    EXPECT_TRUE(monitor.showSilenceWarning());
}

TEST_F(LevelMonitor, ADeadMicrophoneIsReportedOnceAfterSixtySeconds)
{
    int fired = 0;
    monitor.setOnMicDeadWarning([&] { ++fired; });
    // The mic level is never stored, so it reads -160 throughout while the system side stays at
    // -20; the callback fires on the 60th check and not again over the next 120.
    seconds(59, std::nullopt, -20);
    EXPECT_EQ(fired, 0);
    seconds(1, std::nullopt, -20);
    EXPECT_EQ(fired, 1);
    seconds(120, std::nullopt, -20);
    EXPECT_EQ(fired, 1);
}

TEST_F(LevelMonitor, StartTwiceKeepsTheCountStopKeepsItForTheMeeting)
{
    seconds(5, -10);
    // A second start(true) while already running leaves the 5 counted seconds alone.
    monitor.start(true);
    processEvents();
    EXPECT_EQ(monitor.activeAudioSeconds(), 5);
    monitor.stop();
    processEvents();
    EXPECT_EQ(monitor.activeAudioSeconds(), 5);
    // stop cancels the check timer, leaving nothing pending on the manual clock.
    EXPECT_EQ(clock.pendingTimers(), 0);
    // start(false) after a stop carries the count on from 5 to 7, whereas start(true) after a stop
    // resets it to 0.
    monitor.start(false);
    processEvents();
    seconds(2, -10);
    EXPECT_EQ(monitor.activeAudioSeconds(), 7);
    monitor.stop();
    monitor.start(true);
    processEvents();
    EXPECT_EQ(monitor.activeAudioSeconds(), 0);
}

TEST_F(LevelMonitor, AStopOvertakingAQueuedStartLeavesNothingRunning)
{
    seconds(3, -10);
    monitor.stop();
    processEvents();
    // A start still on its way to the main thread when the stop comes must not begin checks after it.
    monitor.start(true);
    monitor.stop();
    // The start and the stop are both still queued here; once they run, nothing is monitored and
    // no timer is left.
    processEvents();
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_EQ(clock.pendingTimers(), 0);
    // The next recording starts afresh.
    monitor.start(true);
    processEvents();
    EXPECT_TRUE(monitor.isMonitoring());
    EXPECT_EQ(monitor.activeAudioSeconds(), 0);
    seconds(2, -10);
    EXPECT_EQ(monitor.activeAudioSeconds(), 2);
}

TEST(RecordingCoordinator, EveryAssignmentAnnouncesAndStopClearsTheRecordingFields)
{
    ManualClock clock;
    // A null monitor and empty callbacks are enough for tests that only set and read state.
    RecordingCoordinator state(clock, nullptr, {}, {});
    QStringList announced;
    QObject::connect(&state, &RecordingCoordinator::isRecordingChanged, [&] { announced << "isRecording"; });
    QObject::connect(&state, &RecordingCoordinator::isPausedChanged, [&] { announced << "isPaused"; });
    QObject::connect(&state, &RecordingCoordinator::recordingStartedAtChanged, [&] { announced << "recordingStartedAt"; });
    // stopMeeting emits all three change signals, in this order, even when nothing had been set.
    state.stopMeeting();
    EXPECT_EQ(announced, (QStringList{"isRecording", "isPaused", "recordingStartedAt"}));
    state.setIsRecording(true);
    state.setRecordingStartedAt(clock.now());
    state.setLastError(QStringLiteral("boom"));
    state.setTranscribingMeetingId(QUuid::createUuid());
    state.setIsTranscribing(false);
    // stopMeeting clears the recording flag and start time but leaves the last error and the
    // transcribing meeting id as they were.
    state.stopMeeting();
    EXPECT_FALSE(state.isRecording());
    EXPECT_FALSE(state.recordingStartedAt());
    EXPECT_EQ(state.lastError(), QStringLiteral("boom"));
    EXPECT_TRUE(state.transcribingMeetingId());
    // lastError is also readable by name through the Qt property system.
    EXPECT_EQ(state.property("lastError").toString(), QStringLiteral("boom"));
}

TEST(RecordingCoordinator, TheDefaultTitleIsNotesDashDateAndTime)
{
    // UTC and a US English locale fix how the clock's 09:05 UTC moment is formatted, so the title
    // ends in "9:05 AM".
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ManualClock clock(QDateTime(QDate(2026, 3, 5), QTime(9, 5), QTimeZone::utc()));
    RecordingCoordinator state(clock, nullptr, {}, {});
    const QString title = state.generateMeetingTitle();
    EXPECT_TRUE(title.startsWith(QStringLiteral("Notes — "))) << title.toStdString();
    EXPECT_TRUE(title.endsWith(QStringLiteral("9:05 AM"))) << title.toStdString();
}

TEST(RecordingCoordinator, PauseToggleFollowsTheCaptureAndMirrorsTheWarningOnlyWhenRunning)
{
    ManualClock clock;
    AudioLevelStore store(clock);
    AudioLevelMonitor monitor(clock, store, [] { return false; });
    int pauses = 0;
    int resumes = 0;
    // The pause callback counts calls; the resume callback counts calls and returns true.
    RecordingCoordinator state(clock, &monitor, [&] { ++pauses; }, [&] {
        ++resumes;
        return true;
    });
    processEvents();
    // togglePause before any recording calls neither callback.
    state.togglePause();
    EXPECT_EQ(pauses + resumes, 0); // nothing records

    state.setIsRecording(true);
    monitor.start(true);
    processEvents();
    // Twenty-one checks of a never-stored mic level raise the silence warning, which the
    // coordinator mirrors while recording.
    for (int i = 0; i < 21; ++i) {
        clock.advance(1000);
        processEvents();
    }
    EXPECT_TRUE(state.showSilenceWarning());
    // Pausing calls the pause callback once and hides the mirrored warning, although the monitor,
    // whose pause query stays false, still shows it.
    state.togglePause();
    EXPECT_EQ(pauses, 1);
    EXPECT_TRUE(state.isPaused());
    EXPECT_FALSE(state.showSilenceWarning());
    // A warning raised while paused is not mirrored.
    monitor.stop();
    monitor.start(true);
    processEvents();
    for (int i = 0; i < 21; ++i) {
        clock.advance(1000);
        processEvents();
    }
    EXPECT_TRUE(monitor.showSilenceWarning());
    EXPECT_FALSE(state.showSilenceWarning());
    state.togglePause();
    EXPECT_EQ(resumes, 1);
    EXPECT_FALSE(state.isPaused());
    // One loud check clears the warning. The stored -10 then goes stale after 3000 ms, and the
    // silent checks that follow raise a warning that is mirrored again now that the capture runs.
    store.update(-10);
    clock.advance(1000);
    processEvents();
    EXPECT_FALSE(state.showSilenceWarning());
    for (int i = 0; i < 25; ++i) {
        clock.advance(1000);
        processEvents();
    }
    EXPECT_TRUE(state.showSilenceWarning());
}

// The row of a failure the recording went on through (a lost buffer, a pause or resume the sound
// server did not answer) goes once a pause or a resume works; other messages stay.
TEST(RecordingCoordinator, APauseOrResumeThatWorksTakesAwayOnlyAFailureTheRecordingOutlived)
{
    struct Case {
        const char* name;
        bool pausedBefore; // the toggle that works is a resume
        std::function<void(RecordingCoordinator&)> fail;
        bool cleared;
    };
    // Each row gives a failure, whether the working toggle is a resume, and whether the error is
    // gone afterwards; in the last row, a later setLastError replaces the outlived failure, so the
    // error stays.
    const Case cases[] = {
        {"outlived, then a pause", false, [](RecordingCoordinator& s) { s.noteCaptureFailure(QStringLiteral("lost"), true); }, true},
        {"outlived, then a resume", true, [](RecordingCoordinator& s) { s.noteCaptureFailure(QStringLiteral("lost"), true); }, true},
        {"another message, then a pause", false, [](RecordingCoordinator& s) { s.setLastError(QStringLiteral("other")); }, false},
        {"another message, then a resume", true, [](RecordingCoordinator& s) { s.setLastError(QStringLiteral("other")); }, false},
        {"outlived, replaced by another", false,
         [](RecordingCoordinator& s) {
             s.noteCaptureFailure(QStringLiteral("lost"), true);
             s.setLastError(QStringLiteral("other"));
         },
         false},
    };
    // Each case gets its own clock and coordinator, so no error or pause state carries over
    // between rows.
    for (const auto& c : cases) {
        ManualClock clock;
        RecordingCoordinator state(clock, nullptr, [] {}, [] { return true; });
        state.setIsRecording(true);
        if (c.pausedBefore)
            state.togglePause();
        c.fail(state);
        const auto before = state.lastError();
        state.togglePause();
        EXPECT_EQ(state.isPaused(), !c.pausedBefore) << c.name;
        // After the toggle, the error is either gone or exactly as it stood before.
        EXPECT_EQ(state.lastError(), c.cleared ? std::nullopt : before) << c.name;
    }
}

TEST(RecordingCoordinator, ACaptureFailureClearsRecordingOnlyWhenTheCaptureEnded)
{
    ManualClock clock;
    RecordingCoordinator state(clock, nullptr, {}, {});
    state.setIsRecording(true);
    state.setIsPaused(true);
    state.setRecordingStartedAt(clock.now());
    // Passing true marks a failure the recording went on through, so the recording flag and start
    // time stay.
    state.noteCaptureFailure(QStringLiteral("write failed"), true);
    EXPECT_TRUE(state.isRecording());
    EXPECT_TRUE(state.recordingStartedAt());
    // Passing false ends the capture: the recording flag and start time are cleared, the pause
    // flag is left alone, and the newer message replaces lastError.
    state.noteCaptureFailure(QStringLiteral("disk full"), false);
    EXPECT_FALSE(state.isRecording());
    EXPECT_FALSE(state.recordingStartedAt());
    EXPECT_TRUE(state.isPaused());
    EXPECT_EQ(state.lastError(), QStringLiteral("disk full"));
}
