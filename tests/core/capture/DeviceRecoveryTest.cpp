#include "CaptureFixture.h"

#include "core/capture/AudioConfigChangeGovernor.h"
#include "platform/audio/AudioFileReader.h"

#include <cmath>
#include <functional>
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
    // Stops the recording and checks each side's track: a tone heard before (s into the recording)
    // lies there, within slack, and one heard after lies as far after it as the clock says; every
    // closed chunk holds 30 s (within chunkSlack) and the last one is not empty.
    void stopAndExpectTonesWhereTheClockSays(double before, double after, double slack, double chunkSlack);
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
    // The recording goes on: chunks rotate, system audio is written, and the microphone, usable
    // again, is taken up without a word.
    EXPECT_TRUE(capture->isRecording());
    system.playTone(660, 0.3, 1);
    advanceSeconds(30);
    kelvara::taskPool().waitForDone();
    processEvents();
    EXPECT_EQ(capture->chunkIndex(), 1);
    EXPECT_FALSE(capture->isWaitingForMicrophone());
    EXPECT_GT(mic.playTone(440, 0.3, 1), 0) << "the microphone did not come back after the failed recovery";

    mic.disconnect();
    mic.failNextStarts(2);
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
// after the return lies at its time in both tracks. A stream that ends with its connection is
// such a loss however soon the server is back, and a server that answers before its microphone
// exists is not back for the microphone yet.
TEST_F(DeviceRecovery, ASoundServerThatGoesIsWaitedForAndBothSidesRecordAgainInStep)
{
    struct Row {
        const char* name;
        int lossAt;   // seconds into the recording
        int pauseAt;  // likewise; -1: never
        int resumeAt; // likewise
        int backAt;   // when a server answers again (at the loss: a restart quicker than a second)
        bool connectionDrops; // the microphone's stream ends with its connection, as when the server dies
        bool sourceLate;      // the server answers first without its microphone, which comes 2 s later
        const char* backNotice; // what the return says: while paused, nothing records yet
    };
    const Row rows[] = {
        {"back within the chunk", 1, -1, -1, 7, false, false, "Recording again"},
        {"back after the chunk's end", 1, -1, -1, 33, false, false, "Recording again"},
        {"paused while gone, resumed after the return", 1, 4, 10, 7, false, false, "Sound server is back"},
        {"paused while gone, resumed before the return", 1, 4, 5, 7, false, false, "Recording again"},
        {"a restart under a second", 5, -1, -1, 5, true, false, "Recording again"},
        {"back without a source, the source later", 1, -1, -1, 7, true, true, "Recording again"},
        {"lost a second before the chunk's end", 29, -1, -1, 33, true, false, "Recording again"},
        {"lost while paused, resumed while gone", 3, 2, 5, 8, true, false, "Recording again"},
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
        bool serverUp = true;
        const auto tick = [&] {
            // While the server runs both sides are heard, in step with the clock; the first
            // second was played as the recording began.
            if (serverUp && second() >= 1) {
                system.playSilence(1);
                mic.playSilence(1);
            }
            advanceSeconds(1);
            settle();
            if (second() == row.pauseAt)
                capture->pauseCapture();
            if (second() == row.resumeAt) {
                EXPECT_TRUE(capture->resumeCapture());
            }
        };
        // Every wait on the clock has an end: a capture that never gets there fails the row at
        // once instead of writing chunks until the time-out.
        const auto tickUntil = [&](const std::function<bool()>& done, int atMostSeconds) {
            for (int i = 0; i < atMostSeconds && !done(); ++i)
                tick();
            return done();
        };
        microphones->setSelectedDeviceID(12);
        ASSERT_TRUE(tickUntil([&] { return second() >= row.lossAt; }, row.lossAt)) << "the clock did not reach the loss";
        const bool gone = row.backAt > row.lossAt;
        const AudioFormat micFormat = mic.format();
        if (row.sourceLate)
            mic.setFormat({}, false);
        mic.setServerUnreachable(gone);
        system.setServerUnreachable(gone);
        serverUp = false;
        if (row.connectionDrops)
            mic.dropConnection();
        else
            mic.disconnect();
        system.endUnexpectedly(QStringLiteral("Connection terminated"));
        processEvents();
        if (gone) {
            ASSERT_TRUE(tickUntil([&] { return second() >= row.lossAt + 2; }, 2)) << "the clock did not move on";
            EXPECT_TRUE(capture->isWaitingForSoundServer());
            EXPECT_TRUE(capture->isRecording());
            EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Sound server not responding")});
            EXPECT_EQ(levels.lastPowerLevel(), -160.0f);
            EXPECT_EQ(levels.lastSystemPowerLevel(), -160.0f);
            ASSERT_TRUE(tickUntil([&] { return second() >= row.backAt; }, row.backAt))
                << "the clock did not reach the server's return";
            mic.setServerUnreachable(false);
            system.setServerUnreachable(false);
        }
        if (row.sourceLate) {
            ASSERT_TRUE(tickUntil([&] { return second() >= row.backAt + 2; }, 2)) << "the clock did not move on";
            EXPECT_TRUE(capture->isWaitingForSoundServer()) << "a server without its microphone was taken for its return";
            mic.setFormat(micFormat, false);
        }
        ASSERT_TRUE(tickUntil([&] { return !capture->isWaitingForSoundServer() && tap->isStreaming(); }, 5))
            << "the capture did not come back within 5 s of the server's return";
        ASSERT_TRUE(tickUntil([&] { return !capture->isPaused(); }, 30)) << "the recording was never resumed";
        EXPECT_EQ(noticeTitles(), (QStringList{QStringLiteral("Sound server not responding"), QString::fromUtf8(row.backNotice)}));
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
        // Nothing failed: a pause or a resume while the server is gone has no engine to hold.
        for (const auto& failure : delegate.of(QStringLiteral("fail")))
            ADD_FAILURE() << failure.error.toStdString();
    }
}

// Losses are no device changes: a server that restarts six times in a minute brings the
// microphone back each time, where six rebuilds would reach the cap and hold a dead engine.
TEST_F(DeviceRecovery, ServerRestartsDoNotCountTowardsTheRebuildCap)
{
    for (int loss = 1; loss <= 6; ++loss) {
        SCOPED_TRACE(loss);
        mic.dropConnection();
        system.endUnexpectedly(QStringLiteral("Connection terminated"));
        processEvents();
        for (int i = 0; i < 5 && (capture->isWaitingForMicrophone() || !tap->isStreaming()); ++i) {
            advanceSeconds(1);
            kelvara::taskPool().waitForDone();
            processEvents();
        }
        ASSERT_FALSE(capture->isWaitingForMicrophone()) << "the microphone did not come back within 5 s";
        EXPECT_GT(mic.playTone(440, 0.3, 1), 0) << "the microphone's engine does not record";
    }
    EXPECT_EQ(capture->configGovernor().rebuildCount(), 0);
    EXPECT_EQ(unstableNotices(), 0);
}

namespace {
// Both sides' chunks of a recording, one after the other, as first-channel samples.
std::vector<float> wholeTrack(const std::vector<QString>& chunks, double& rate)
{
    std::vector<float> track;
    for (const QString& path : chunks) {
        const auto c = AudioFileReader::readAll(path);
        rate = c.format.sampleRate;
        for (qint64 i = 0; i < c.frameCount; ++i)
            track.push_back(c.samples[size_t(i * c.format.channelCount)]);
    }
    return track;
}

// Seconds into the track of its first loud sample from fromSeconds on; -1 when none is.
double loudAfter(const std::vector<float>& track, double rate, double fromSeconds)
{
    for (size_t i = size_t(std::max(0.0, fromSeconds) * rate); i < track.size(); ++i)
        if (std::abs(track[i]) > 0.05f)
            return double(i) / rate;
    return -1;
}
} // namespace

void DeviceRecovery::stopAndExpectTonesWhereTheClockSays(double before, double after, double slack, double chunkSlack)
{
    flush();
    const int last = capture->chunkIndex();
    capture->stopCapture();
    std::vector<QString> mine, theirs;
    for (int k = 0; k <= last; ++k) {
        mine.push_back(micChunk(k));
        theirs.push_back(sysChunk(k));
        const double micSeconds = AudioFileReader::readInfo(micChunk(k)).durationSeconds();
        const double systemSeconds = AudioFileReader::readInfo(sysChunk(k)).durationSeconds();
        if (k < last) {
            EXPECT_NEAR(micSeconds, 30.0, chunkSlack) << "microphone chunk " << k;
            EXPECT_NEAR(systemSeconds, 30.0, chunkSlack) << "system chunk " << k;
        } else {
            EXPECT_GT(micSeconds, 0.5) << "an empty last microphone chunk";
            EXPECT_GT(systemSeconds, 0.5) << "an empty last system chunk";
        }
    }
    double rate = 0;
    for (const auto* side : {&mine, &theirs}) {
        const char* name = side == &mine ? "microphone" : "system audio";
        const auto track = wholeTrack(*side, rate);
        const double first = loudAfter(track, rate, 0);
        const double second = loudAfter(track, rate, first + 1.0);
        EXPECT_NEAR(first, before, slack) << name;
        EXPECT_NEAR(second - first, after - before, slack) << name;
    }
}

// A server that freezes hands over nothing, and then, once it runs again, what it kept meanwhile
// all at once: all of it, part, or nothing. Each side's track keeps the clock's time through it:
// what never came is silence in place, what came at once lies where it was heard (its end now),
// and what lies in a chunk that closed meanwhile is dropped; chunks stay 30 s and none is empty,
// so a sound after the thaw lies as far after one before the freeze on both sides as the clock says.
TEST_F(DeviceRecovery, AFrozenServerThatHandsOverWhatItKeptAtOnceLeavesBothSidesInStep)
{
    struct Row {
        const char* name;
        int freezeSeconds;
        double micKept;    // what the microphone's side hands over at the thaw, in seconds
        double systemKept; // likewise the system audio's
    };
    const Row rows[] = {
        {"15 s, all of it handed over", 15, 15, 15},
        {"20 s, the system audio keeps 8 s of it", 20, 20, 8},
        {"45 s across two chunk ends, each side keeps 10 s", 45, 10, 10},
        {"45 s, nothing kept", 45, 0, 0},
        {"45 s, all of it handed over", 45, 45, 45},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->stopCapture();
        directory += QStringLiteral("-f");
        mic.setPaced(true);
        system.setPaced(true);
        start();
        const qint64 recordingStart = clock.elapsedMs();
        // Both sides heard as a server hands them on, a tenth of a second at a time.
        const auto hear = [&](double seconds, bool tone) {
            for (int i = 0; i < int(seconds * 10 + 0.5); ++i) {
                clock.advance(100);
                processEvents();
                if (tone) {
                    system.playTone(660, 0.3, 0.1);
                    mic.playTone(440, 0.3, 0.1);
                } else {
                    system.playSilence(0.1);
                    mic.playSilence(0.1);
                }
            }
        };
        hear(4, false);
        const double before = double(clock.elapsedMs() - recordingStart) / 1000.0;
        hear(0.3, true);
        hear(0.7, false);
        for (int s = 0; s < row.freezeSeconds; ++s)
            advanceSeconds(1);
        if (row.micKept > 0)
            mic.playSilence(row.micKept);
        if (row.systemKept > 0)
            system.playSilence(row.systemKept);
        hear(1, false);
        const double after = double(clock.elapsedMs() - recordingStart) / 1000.0;
        hear(0.3, true);
        hear(2, false);
        stopAndExpectTonesWhereTheClockSays(before, after, 0.1, 0.5);
        mic.setPaced(false);
        system.setPaced(false);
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

// Every reset of the microphone's side (a pause, a resume, a rebuild the capture makes) goes through
// its track's arithmetic and first settles what the track still lacks, so both sides stand where the
// clock says: a tone before and one after lie as far apart on each side as the clock says, and every
// closed chunk holds 30 s. Both servers hand on as a server does (paced), a tenth of a second at a
// time; what differs is what the microphone's side goes through between the tones.
TEST_F(DeviceRecovery, EveryResetOfTheMicrophonesSideLeavesBothSidesWhereTheClockSays)
{
    struct Script {
        // Both sides hear seconds as their servers hand it on; the microphone only when mic is set.
        std::function<void(double seconds, bool mic)> hear;
        std::function<void()> tick; // 100 ms pass with nothing handed over by either side
        // The microphone's device changes format: the old engine hears nothing from then on, and
        // the capture's rebuild falls due a second later; the new engine hears from its start.
        std::function<void()> rebuild;
    };
    struct Row {
        const char* name;
        std::function<void(const Script&)> between;
    };
    const Row rows[] = {
        {"the microphone's server loses 600 ms, paused 0.5 s later for 2 s",
         [&](const Script& s) {
             s.hear(0.6, false);
             s.hear(0.5, true);
             capture->pauseCapture();
             s.hear(2, false);
             ASSERT_TRUE(capture->resumeCapture());
         }},
        {"paused 3 s into a hang, resumed after the thaw, the microphone first handing on 1 s it kept",
         [&](const Script& s) {
             for (int i = 0; i < 30; ++i)
                 s.tick();
             capture->pauseCapture();
             for (int i = 0; i < 30; ++i)
                 s.tick();
             // The system audio's server hands over all it kept at the thaw, and goes on.
             system.playSilence(6);
             s.hear(1, false);
             ASSERT_TRUE(capture->resumeCapture());
             s.tick();
             // The engine held at the pause hands on what it kept from before it, then what it
             // heard since the resume, at once.
             mic.playSilence(1.1);
             system.playSilence(0.1);
         }},
        {"resumed, the microphone's first packet 1.2 s late with the rest right behind it",
         [&](const Script& s) {
             capture->pauseCapture();
             s.hear(2, false);
             ASSERT_TRUE(capture->resumeCapture());
             for (int i = 0; i < 12; ++i) {
                 s.tick();
                 system.playSilence(0.1);
             }
             mic.playSilence(0.085);
             mic.playSilence(1.115);
         }},
        {"a rebuild the capture makes, the new engine heard from its start",
         [&](const Script& s) {
             s.rebuild();
             s.hear(1.5, true);
         }},
        {"a rebuild whose new engine hands on its first second at once",
         [&](const Script& s) {
             s.rebuild();
             s.hear(1, false);
             mic.playSilence(1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        capture->stopCapture();
        directory += QStringLiteral("-r");
        mic.setFormat({48000, 1}, false);
        mic.setPaced(true);
        system.setPaced(true);
        start();
        const qint64 recordingStart = clock.elapsedMs();
        Script script;
        script.tick = [&] {
            clock.advance(100);
            processEvents();
        };
        const auto hearBoth = [&](double seconds, bool tone, bool micHears) {
            for (int i = 0; i < int(seconds * 10 + 0.5); ++i) {
                script.tick();
                if (tone) {
                    system.playTone(660, 0.3, 0.1);
                    if (micHears)
                        mic.playTone(440, 0.3, 0.1);
                } else {
                    system.playSilence(0.1);
                    if (micHears)
                        mic.playSilence(0.1);
                }
            }
        };
        script.hear = [&](double seconds, bool micHears) { hearBoth(seconds, false, micHears); };
        script.rebuild = [&] {
            const int engines = mic.enginesMade();
            mic.setFormat({44100, 1});
            processEvents();
            hearBoth(1, false, false);
            ASSERT_EQ(mic.enginesMade(), engines + 1) << "no rebuild a second after the change";
        };
        hearBoth(4, false, true);
        const double before = double(clock.elapsedMs() - recordingStart) / 1000.0;
        hearBoth(0.3, true, true);
        hearBoth(0.7, false, true);
        row.between(script);
        hearBoth(2, false, true);
        const double after = double(clock.elapsedMs() - recordingStart) / 1000.0;
        hearBoth(0.3, true, true);
        hearBoth(2, false, true);
        stopAndExpectTonesWhereTheClockSays(before, after, 0.05, 0.05);
    }
    mic.setPaced(false);
    system.setPaced(false);
}
