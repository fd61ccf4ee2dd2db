#include "CaptureFixture.h"

#include "core/capture/AudioConfigChangeGovernor.h"
#include "platform/audio/AudioFileReader.h"

#include <cmath>
#include <utility>

using namespace kelvara;
using namespace kelvara::test;
using Decision = AudioConfigChangeGovernor::Decision;

TEST(AudioConfigChangeGovernor, OneCheckAtATimeAndAtMostFiveRebuildsAMinute)
{
    AudioConfigChangeGovernor governor(1.0, 60.0, 5, 30.0);
    EXPECT_EQ(governor.noteConfigChange(0), Decision::scheduleCheck);
    for (qint64 t : {100, 500, 900})
        EXPECT_EQ(governor.noteConfigChange(t), Decision::alreadyPending);
    governor.checkCompleted();
    // Five rebuilds at 1 s … 5 s.
    for (qint64 t = 1000; t <= 5000; t += 1000) {
        EXPECT_EQ(governor.noteConfigChange(t), Decision::scheduleCheck);
        governor.noteRebuild(t);
        governor.checkCompleted();
    }
    EXPECT_EQ(governor.noteConfigChange(6000), Decision::capReached);
    EXPECT_FALSE(governor.checkPending());
    // Exactly one window after the oldest rebuild it still counts; a moment later it does not.
    EXPECT_EQ(governor.noteConfigChange(61000), Decision::capReached);
    EXPECT_EQ(governor.noteConfigChange(61001), Decision::scheduleCheck);
    EXPECT_EQ(governor.rebuildCount(), 4);
}

TEST(AudioConfigChangeGovernor, LogAllowanceCountsWhatItHeldBack)
{
    AudioConfigChangeGovernor governor(1.0, 60.0, 5, 30.0);
    EXPECT_EQ(governor.logAllowance(0), QString());
    EXPECT_EQ(governor.logAllowance(1000), std::nullopt);
    EXPECT_EQ(governor.logAllowance(29999), std::nullopt);
    EXPECT_EQ(governor.logAllowance(30000), QStringLiteral(" (+2 more since last logged)"));
    EXPECT_EQ(governor.logAllowance(60000), QString());
}

class DeviceRecovery : public CaptureFixture {
protected:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        start();
        playBoth(1);
    }
    int unstableNotices() const { return int(noticeTitles().count(QStringLiteral("Mic capture is unstable"))); }
    // The next row's recording, as SetUp begins one, with what the last one showed and reported
    // forgotten.
    void recordAgain()
    {
        capture->stopCapture();
        directory += QStringLiteral("-next");
        start();
        playBoth(1);
        shown.clear();
        delegate.clear();
    }
};

TEST_F(DeviceRecovery, AHealthyEngineIsLeftAloneAndNotCounted)
{
    const int engines = mic.enginesMade();
    mic.fireConfigurationChange();
    processEvents();
    EXPECT_TRUE(capture->configGovernor().checkPending());
    // Changes within the debounce second are neither checked again nor counted.
    mic.fireConfigurationChange();
    mic.fireConfigurationChange();
    processEvents();
    advanceSeconds(1);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_EQ(capture->configGovernor().rebuildCount(), 0);
    EXPECT_EQ(mic.enginesMade(), engines);
}

TEST_F(DeviceRecovery, AFormatChangeRebuildsTheEngineAndTheChunkContinues)
{
    const int engines = mic.enginesMade();
    mic.setFormat({44100, 2});
    processEvents();
    EXPECT_EQ(mic.playTone(440, 0.3, 1), 0); // the old engine hears nothing any more
    advanceSeconds(1);
    EXPECT_EQ(mic.enginesMade(), engines + 1);
    EXPECT_EQ(capture->configGovernor().rebuildCount(), 1);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_GT(mic.playTone(440, 0.3, 2), 0);
    flush();
    EXPECT_EQ(capture->chunkIndex(), 0);
    capture->stopCapture();
    // One second before the change, two after it, in the same file at the same format.
    const auto chunk = AudioFileReader::readAll(micChunk(0));
    EXPECT_EQ(chunk.format, (AudioFormat{16000, 1}));
    EXPECT_NEAR(chunk.durationSeconds(), 3.0, 1.0 / 16000);
    EXPECT_EQ(unstableNotices(), 0);
}

TEST_F(DeviceRecovery, ARetryThatWorksShowsNothing)
{
    mic.disconnect();
    mic.failNextStarts(1);
    processEvents();
    advanceSeconds(1);
    EXPECT_TRUE(capture->configGovernor().checkPending());
    advanceSeconds(1);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_GT(mic.playTone(440, 0.3, 1), 0);
    EXPECT_TRUE(shown.empty());
}

TEST_F(DeviceRecovery, TwoFailedRecoveriesShowTheUnstableNoticeOncePerRecording)
{
    mic.disconnect();
    mic.failNextStarts(2);
    processEvents();
    advanceSeconds(2);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_EQ(unstableNotices(), 1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().body, QStringLiteral("Your audio devices keep changing and the mic may not be recording. The other side "
                                                "of the meeting is still captured. Check your mic in Settings."));
    EXPECT_EQ(shown.back().autoDismissSeconds, 15);
    // The recording goes on: chunks rotate, system audio is written.
    EXPECT_TRUE(capture->isRecording());
    system.playTone(660, 0.3, 1);
    advanceSeconds(30);
    EXPECT_EQ(capture->chunkIndex(), 1);

    mic.failNextStarts(2);
    mic.fireConfigurationChange();
    processEvents();
    advanceSeconds(2);
    EXPECT_EQ(unstableNotices(), 1);

    capture->stopCapture();
    directory += QStringLiteral("-2");
    start();
    mic.disconnect();
    mic.failNextStarts(2);
    processEvents();
    advanceSeconds(2);
    EXPECT_EQ(unstableNotices(), 2);
}

namespace {
// Seconds from the file's start to its first loud sample from fromSeconds on, or -1 when none is.
double loudFrom(const QString& path, double fromSeconds)
{
    const auto c = AudioFileReader::readAll(path);
    const int channels = std::max(1, c.format.channelCount);
    for (size_t i = size_t(fromSeconds * c.format.sampleRate) * size_t(channels); i < c.samples.size(); ++i)
        if (std::abs(c.samples[i]) > 0.05f)
            return double(qint64(i) / channels) / c.format.sampleRate;
    return -1;
}
} // namespace

// The sound server goes away during a recording (killed, restarted) and a server answers again
// on the same socket later. The capture waits for it instead of giving the microphone up, says
// so in a notice of its own, brings the chosen microphone back and reopens the system audio once
// it answers, paused or not, and the time without it is silence on both sides: what is heard
// after the return lies at its time in both tracks.
TEST_F(DeviceRecovery, ASoundServerThatGoesIsWaitedForAndBothSidesRecordAgainInStep)
{
    struct Row {
        const char* name;
        int pauseAt;  // seconds into the recording; -1: never
        int resumeAt; // likewise
        int backAt;   // when a server answers again
    };
    const Row rows[] = {
        {"back within the chunk", -1, -1, 7},
        {"back after the chunk's end", -1, -1, 33},
        {"paused while gone, resumed after the return", 4, 10, 7},
        {"paused while gone, resumed before the return", 4, 5, 7},
    };
    bool first = true;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!std::exchange(first, false))
            recordAgain();
        const qint64 recordingStart = clock.elapsedMs();
        const auto second = [&] { return int((clock.elapsedMs() - recordingStart) / 1000); };
        const auto settle = [&] {
            kelvara::taskPool().waitForDone();
            processEvents();
        };
        const auto tick = [&] {
            advanceSeconds(1);
            settle();
            if (second() == row.pauseAt)
                capture->pauseCapture();
            if (second() == row.resumeAt)
                EXPECT_TRUE(capture->resumeCapture());
        };
        microphones->setSelectedDeviceID(12);
        tick(); // one second heard
        mic.setServerUnreachable(true);
        system.setServerUnreachable(true);
        mic.disconnect();
        system.endUnexpectedly(QStringLiteral("Connection terminated"));
        processEvents();
        while (second() < 3)
            tick();
        EXPECT_TRUE(capture->isWaitingForSoundServer());
        EXPECT_TRUE(capture->isRecording());
        EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Sound server not responding")});
        EXPECT_EQ(levels.lastPowerLevel(), -160.0f);
        EXPECT_EQ(levels.lastSystemPowerLevel(), -160.0f);
        while (second() < row.backAt)
            tick();
        mic.setServerUnreachable(false);
        system.setServerUnreachable(false);
        for (int i = 0; i < 5 && (capture->isWaitingForSoundServer() || !tap->isStreaming()); ++i)
            tick();
        ASSERT_FALSE(capture->isWaitingForSoundServer());
        ASSERT_TRUE(tap->isStreaming());
        while (capture->isPaused())
            tick();
        EXPECT_EQ(noticeTitles(), (QStringList{QStringLiteral("Sound server not responding"), QStringLiteral("Recording again")}));
        EXPECT_EQ(mic.lastStartedDevice(), AudioDeviceId(12));

        // One sound, heard on both sides at once, right now.
        const double at = double(clock.elapsedMs() - recordingStart) / 1000.0;
        const int chunk = capture->chunkIndex();
        system.playTone(660, 0.3, 1);
        mic.playTone(440, 0.3, 1);
        flush();
        capture->stopCapture();
        // Past the second heard before the server went.
        const double after = chunk == 0 ? 1.5 : 0.0;
        EXPECT_NEAR(loudFrom(micChunk(chunk), after), at - 30 * chunk, 0.1);
        EXPECT_NEAR(loudFrom(sysChunk(chunk), after), at - 30 * chunk, 0.1);
        for (int k = 0; k < chunk; ++k) {
            EXPECT_NEAR(AudioFileReader::readInfo(micChunk(k)).durationSeconds(), 30.0, 0.1);
            EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(k)).durationSeconds(), 30.0, 0.1);
        }
        EXPECT_FALSE(noticeTitles().contains(QStringLiteral("Mic capture is unstable")));
        // Nothing failed: a pause while the server is gone has no engine to hold.
        for (const auto& failure : delegate.of(QStringLiteral("fail")))
            ADD_FAILURE() << failure.error.toStdString();
    }
}

// A server that hangs delivers nothing to either side and drops no connection: no device change
// tells of it. When neither side has delivered anything for ten seconds of recording, the user is
// told once in the recording; a microphone alone falling silent, or a pause, is not that.
TEST_F(DeviceRecovery, ASoundServerThatDeliversNothingToEitherSideIsToldOnce)
{
    struct Row {
        const char* name;
        bool systemPlays; // the other side goes on delivering
        bool paused;
        int notices;
    };
    bool first = true;
    for (const Row& row : {Row{"neither side delivers", false, false, 1}, Row{"the system audio delivers", true, false, 0},
                           Row{"paused", false, true, 0}}) {
        SCOPED_TRACE(row.name);
        if (!std::exchange(first, false))
            recordAgain();
        if (row.paused)
            capture->pauseCapture();
        const auto heard = [&] { return int(noticeTitles().count(QStringLiteral("No audio from the sound server"))); };
        for (int s = 1; s <= 9; ++s) {
            advanceSeconds(1);
            if (row.systemPlays)
                system.playTone(660, 0.3, 1);
        }
        EXPECT_EQ(heard(), 0); // nine seconds are no hang yet
        for (int s = 10; s <= 60; ++s) {
            advanceSeconds(1);
            if (row.systemPlays)
                system.playTone(660, 0.3, 1);
        }
        EXPECT_EQ(heard(), row.notices);
        if (row.notices) {
            EXPECT_EQ(shown.front().body,
                      QStringLiteral("Neither side has arrived for a while. What it doesn't deliver can't be recorded."));
        }
        if (row.paused)
            capture->resumeCapture();
    }
}

TEST_F(DeviceRecovery, TheRebuildCapHoldsTheEngineAndWarnsOnce)
{
    for (int i = 0; i < 5; ++i) {
        mic.setFormat({i % 2 ? 48000.0 : 44100.0, 1});
        processEvents();
        advanceSeconds(1);
    }
    EXPECT_EQ(capture->configGovernor().rebuildCount(), 5);
    const int engines = mic.enginesMade();
    mic.setFormat({32000, 1});
    processEvents();
    advanceSeconds(2);
    EXPECT_EQ(mic.enginesMade(), engines);
    EXPECT_EQ(unstableNotices(), 1);
    mic.fireConfigurationChange();
    processEvents();
    EXPECT_EQ(unstableNotices(), 1);
    // Once the oldest rebuild has left the window, a change is checked again.
    advanceSeconds(60);
    mic.fireConfigurationChange();
    processEvents();
    advanceSeconds(1);
    EXPECT_EQ(mic.enginesMade(), engines + 1);
}

TEST_F(DeviceRecovery, ChangesWhilePausedAreIgnored)
{
    capture->pauseCapture();
    const int engines = mic.enginesMade();
    mic.setFormat({44100, 2});
    processEvents();
    advanceSeconds(2);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_EQ(mic.enginesMade(), engines);
}

TEST_F(DeviceRecovery, ACheckThatFallsDueDuringAPauseOnlyClearsThePendingFlag)
{
    const int engines = mic.enginesMade();
    mic.setFormat({44100, 2});
    processEvents();
    EXPECT_TRUE(capture->configGovernor().checkPending());
    capture->pauseCapture();
    advanceSeconds(2);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_EQ(capture->configGovernor().rebuildCount(), 0);
    EXPECT_EQ(mic.enginesMade(), engines);
}

TEST_F(DeviceRecovery, AChosenDeviceThatWasUnpluggedFallsBackToTheDefaultSilently)
{
    capture->stopCapture();
    microphones->setSelectedDeviceID(12);
    directory += QStringLiteral("-2");
    start();
    EXPECT_EQ(mic.lastStartedDevice(), 12u);
    devices.setDevices({{11, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1}});
    mic.disconnect();
    processEvents();
    advanceSeconds(1);
    EXPECT_EQ(microphones->selectedDeviceID(), std::nullopt);
    EXPECT_FALSE(defaults->contains(MicrophoneManager::userDefaultsKey));
    EXPECT_EQ(mic.lastStartedDevice(), std::nullopt);
    EXPECT_TRUE(shown.empty());
}

TEST_F(DeviceRecovery, AChosenDeviceThatCannotBeAppliedIsNamedInANotice)
{
    capture->stopCapture();
    microphones->setSelectedDeviceID(12);
    mic.setDeviceStatus(12, 25);
    directory += QStringLiteral("-2");
    start();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(mic.lastStartedDevice(), std::nullopt);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Mic not available"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Could not use USB Headset. Recording with system default mic instead."));
    EXPECT_EQ(shown[0].icon, QStringLiteral("mic.slash"));
    EXPECT_EQ(shown[0].autoDismissSeconds, 8);
    // A recovery that cannot reapply it says so again.
    mic.disconnect();
    processEvents();
    advanceSeconds(1);
    EXPECT_EQ(noticeTitles().count(QStringLiteral("Mic not available")), 2);
}
