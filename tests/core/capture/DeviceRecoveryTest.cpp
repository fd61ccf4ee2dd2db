#include "CaptureFixture.h"

#include "core/capture/AudioConfigChangeGovernor.h"
#include "platform/audio/AudioFileReader.h"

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

// A server that stops answering during a recording fails the rebuilds (the chosen mic cannot even
// be asked for) without ending the recording; once it answers, the next change brings the mic back.
TEST_F(DeviceRecovery, ASoundServerThatStopsAnsweringFailsTheRecoveryAndTheRecordingGoesOn)
{
    microphones->setSelectedDeviceID(12);
    mic.setServerUnreachable(true);
    mic.disconnect();
    processEvents();
    advanceSeconds(2);
    EXPECT_FALSE(capture->configGovernor().checkPending());
    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Mic capture is unstable")});
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(mic.playTone(440, 0.3, 1), 0);

    mic.setServerUnreachable(false);
    mic.fireConfigurationChange();
    processEvents();
    advanceSeconds(1);
    EXPECT_GT(mic.playTone(440, 0.3, 1), 0);
    EXPECT_EQ(mic.lastStartedDevice(), AudioDeviceId(12));
    EXPECT_EQ(unstableNotices(), 1);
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
