// The capture on a sound server of the test's own that hangs (its process stopped, as a wedged
// PipeWire) or dies: the start tells the user the server does not answer rather than blaming the
// microphone's format, once the server runs again a start records, and a recording outlives a
// server that dies and comes back.
#include "LiveAudio.h"
#include "LiveCapture.h"

#include "core/capture/AudioCaptureError.h"
#include "core/common/Clock.h"
#include "platform/audio/AudioFileReader.h"
#include "support/PrivatePulseServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

using namespace kelvara;

namespace {
// Each test starts a server of its own, of the kind it runs on.
class HungServerLive : public ::testing::TestWithParam<test::SoundServer> {};
KELVARA_ON_BOTH_SERVERS(HungServerLive);
} // namespace

TEST_P(HungServerLive, AStartOnAHungServerSaysSoAndAStartAfterItRecords)
{
    test::PrivatePulseServer pulse(GetParam());
    KELVARA_REQUIRE_STARTED(pulse.start(), pulse.error());
    // The streams wait for the server on this clock: the test decides when they give up.
    ManualClock deviceClock;
    const QString directory = QDir(test::makeTempDir(QStringLiteral("audio"))).filePath(QStringLiteral("meeting"));
    test::LiveCapture live(directory, {pulse.address(), &deviceClock});

    ASSERT_TRUE(pulse.freeze()) << pulse.error().toStdString();
    std::optional<AudioCaptureError> error;
    std::atomic<bool> done{false};
    std::thread starting([&] {
        try {
            live.service().startCapture(QUuid::createUuid(), directory);
        } catch (const AudioCaptureError& e) {
            error = e;
        } catch (...) {
        }
        done = true;
    });
    // The microphone's connection waits for the server's first answer, which never comes.
    const bool waiting = test::runUntil([&] { return deviceClock.waiters() == 1; });
    deviceClock.advance(5000);
    const bool finished = test::runUntil([&] { return done.load(); });
    starting.join();
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::soundServerNotResponding) << toString(error->kind()).toStdString();
    EXPECT_EQ(error->description(),
              QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session."));
    EXPECT_FALSE(live.service().isRecording());
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_TRUE(live.events().isEmpty()) << live.events().join(", ").toStdString();

    ASSERT_TRUE(pulse.thaw()) << pulse.error().toStdString();
    live.start();
    EXPECT_TRUE(live.service().isRecording());
    // The microphone delivers: its chunk grows past its header.
    EXPECT_TRUE(test::runUntil([&] { return QFileInfo(live.micChunk(0)).size() > AudioCaptureService::wavHeaderBytes; }));
    live.stop();
    EXPECT_EQ(live.events().value(0), QStringLiteral("start"));
    EXPECT_TRUE(live.events().contains(QStringLiteral("chunk 0"))) << live.events().join(", ").toStdString();
    EXPECT_TRUE(live.failures().isEmpty()) << live.failures().join(", ").toStdString();
}

namespace {
// Seconds into a file where its first channel first reaches half its loudest sample; -1 when silent.
double onsetSeconds(const QString& path)
{
    const AudioFileContents c = AudioFileReader::readAll(path);
    float loudest = 0;
    for (qint64 i = 0; i < c.frameCount; ++i)
        loudest = std::max(loudest, std::abs(c.samples[size_t(i * c.format.channelCount)]));
    for (qint64 i = 0; loudest > 0.05f && i < c.frameCount; ++i) {
        if (std::abs(c.samples[size_t(i * c.format.channelCount)]) >= loudest / 2)
            return double(i) / c.format.sampleRate;
    }
    return -1;
}
} // namespace

namespace {
// Nothing while the test's own server runs; once it has died, how, marked as the rig's failure:
// what the capture did next says nothing of the capture.
std::string ifTheServerDied(test::PrivatePulseServer& pulse)
{
    QString why;
    return pulse.alive(&why) ? std::string() : " (not the capture's failure: " + why.toStdString() + ")";
}

// Once the capture records both sides again: one tone played into the sink that both sides hear
// (the microphone is its monitor), then chunk 0 closed and the recording stopped. Chunk 0 covers its
// 30 s on both sides, the time the server did not deliver as silence, and the tone lies at the
// same place in both tracks, where the clock says it was played. Prints what it measured.
// The failures the capture reported before (failuresSoFar of them) are the test's to judge; none
// may come after. The server's own death is told apart: it is the rig's, whatever the capture did.
void expectToneInStepInChunkZero(test::PrivatePulseServer& pulse, test::LiveCapture& live, const QString& tone,
                                 std::chrono::steady_clock::time_point recordingStarted, qsizetype failuresSoFar = 0)
{
    QProcess player;
    player.setProcessEnvironment(pulse.clientEnvironment());
    player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=private_mic_sink"), tone});
    ASSERT_TRUE(player.waitForStarted(10000));
    const auto playedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::runUntil([&] { return player.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    const std::string died = ifTheServerDied(pulse);
    ASSERT_TRUE(died.empty()) << "the server died" << died;
    ASSERT_EQ(player.exitCode(), 0) << player.readAllStandardError().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return live.events().contains(QStringLiteral("chunk 0")); }, std::chrono::seconds(60)))
        << live.events().join(", ").toStdString();
    const auto rotatedAt = std::chrono::steady_clock::now();
    const double rotatedAfter = std::chrono::duration<double>(rotatedAt - playedAt).count();
    const double wallSeconds = std::chrono::duration<double>(rotatedAt - recordingStarted).count();
    live.stop();

    const QString mine = live.micChunk(0), theirs = live.systemChunk(0);
    const double micSeconds = AudioFileReader::readInfo(mine).durationSeconds();
    const double systemSeconds = AudioFileReader::readInfo(theirs).durationSeconds();
    const double myOnset = onsetSeconds(mine), theirOnset = onsetSeconds(theirs);
    // Where the chunk ended, less how long before that the tone began to play.
    const double playedInChunk = 30.0 - rotatedAfter;
    std::printf("chunk 0: mic %.3f s, sys %.3f s, wall from start to the rotation %.3f s; tone played at %.3f s, "
                "onset mic %.3f s, sys %.3f s\n",
                micSeconds, systemSeconds, wallSeconds, playedInChunk, myOnset, theirOnset);
    EXPECT_NEAR(micSeconds, 30.0, 0.5);
    EXPECT_NEAR(systemSeconds, 30.0, 0.5);
    ASSERT_GT(myOnset, 0) << "the microphone did not record the tone after the return";
    ASSERT_GT(theirOnset, 0) << "the system audio did not record the tone after the return";
    // PulseAudio's remapping source, the microphone here, hands on what it hears a block (85 ms)
    // after the monitor it remaps does, and may lose that delay after a freeze: there the offset
    // is the rig's as much as the capture's.
    EXPECT_NEAR(myOnset, theirOnset, pulse.kind() == test::SoundServer::pipeWire ? 0.05 : 0.3);
    // The sink may play it a little late, never early.
    EXPECT_GT(myOnset, playedInChunk - 0.3);
    EXPECT_LT(myOnset, playedInChunk + 2.5);
    EXPECT_TRUE(live.failures().mid(failuresSoFar).isEmpty()) << live.failures().join(", ").toStdString();
}

// A recording on a server of the test's own, its microphone heard for a second already.
struct RecordingOnPrivateServer {
    explicit RecordingOnPrivateServer(test::SoundServer kind) : pulse(kind) {}
    test::PrivatePulseServer pulse;
    QString tone;
    std::unique_ptr<test::LiveCapture> live;
    std::chrono::steady_clock::time_point started;

    // False (with the reason printed) when the server or the recording did not come up.
    bool begin()
    {
        if (!pulse.start())
            return false;
        const QString dir = test::makeTempDir(QStringLiteral("audio"));
        tone = test::makeTone(dir, 880, 1.0);
        live = std::make_unique<test::LiveCapture>(QDir(dir).filePath(QStringLiteral("meeting")),
                                                   test::LiveCapture::Options{pulse.address(), nullptr});
        live->start();
        started = std::chrono::steady_clock::now();
        return !tone.isEmpty() && live->service().isRecording() && live->service().usingAudioTap()
            && test::runUntil([&] { return test::headerFrames(live->micChunk(0)) > 16000; }, std::chrono::seconds(30));
    }
    // Stops the server (SIGSTOP) and lets that long pass; false when it would not stop.
    bool hangFor(std::chrono::seconds hang)
    {
        if (!pulse.freeze())
            return false;
        const auto frozen = std::chrono::steady_clock::now();
        test::runUntil([&] { return std::chrono::steady_clock::now() - frozen > hang; }, hang + std::chrono::seconds(10));
        return true;
    }
    bool recordsBothSides() const
    {
        return !live->service().isWaitingForMicrophone() && live->tap().isStreaming();
    }
};
} // namespace

// The server dies during a recording (SIGKILL, as a crash) and a new one starts on the same socket,
// as a restarted or socket-activated PulseAudio or PipeWire does. The capture waits for it and then
// records both sides again: a tone played after the return is in both tracks at the same time, and
// the first chunk still covers its 30 seconds, the time without a server as silence. The microphone
// hears the speakers' sink, so one player is heard by both sides. Three ways back: the server
// restarted at once (within a second, as pipewire-pulse or an autospawned PulseAudio), after a
// wait, and answering first without its devices, which its session manager makes a while later.
TEST_P(HungServerLive, AServerThatDiesAndComesBackDuringARecordingIsRecordedAgainInStep)
{
    enum class Back { atOnce, afterAWait, devicesLater };
    for (const Back back : {Back::atOnce, Back::afterAWait, Back::devicesLater}) {
        SCOPED_TRACE(back == Back::atOnce ? "restarted at once" : back == Back::afterAWait ? "after a wait" : "devices later");
        RecordingOnPrivateServer r(GetParam());
        KELVARA_REQUIRE_STARTED(r.begin(), r.pulse.error());
        ASSERT_TRUE(r.pulse.kill()) << r.pulse.error().toStdString();
        if (back != Back::atOnce) {
            ASSERT_TRUE(test::runUntil([&] { return r.live->service().isWaitingForSoundServer(); }, std::chrono::seconds(30)))
                << "the capture never noticed that the server had gone";
            EXPECT_TRUE(r.live->service().isRecording());
        }
        ASSERT_TRUE(r.pulse.start(back == Back::devicesLater ? test::PrivatePulseServer::Devices::without
                                                            : test::PrivatePulseServer::Devices::withDevices))
            << r.pulse.error().toStdString();
        if (back == Back::devicesLater) {
            // A server without a microphone is no microphone: the capture goes on waiting while the
            // devices are missing (three probes' worth), however often it asks.
            const auto answered = std::chrono::steady_clock::now();
            test::runUntil([&] { return std::chrono::steady_clock::now() - answered > std::chrono::seconds(3); },
                           std::chrono::seconds(10));
            // PipeWire was seen to offer the microphone back before the test's devices were made
            // (a source of its own meanwhile): there only the return in step is checked.
            if (GetParam() == test::SoundServer::pulseAudio) {
                EXPECT_TRUE(r.live->service().isWaitingForSoundServer()) << "a server without its devices was taken for the microphone";
            }
            ASSERT_TRUE(r.pulse.makeDevices()) << r.pulse.error().toStdString();
        }
        ASSERT_TRUE(test::runUntil([&] { return r.recordsBothSides(); }, std::chrono::seconds(30)))
            << "the capture did not come back with the server";
        expectToneInStepInChunkZero(r.pulse, *r.live, r.tone, r.started);
    }
}

// The server freezes for 20 s (SIGSTOP, as a wedged server) and runs again: what it kept is handed
// over at once, or not at all. Both tracks keep the clock's time through it, so chunk 0 still
// covers its 30 s and a tone after the thaw lies at the same place in both, where it was played.
TEST_P(HungServerLive, AServerThatFreezesForTwentySecondsLeavesBothTracksInStepAfterTheThaw)
{
    RecordingOnPrivateServer r(GetParam());
    KELVARA_REQUIRE_STARTED(r.begin(), r.pulse.error());
    ASSERT_TRUE(r.hangFor(std::chrono::seconds(20))) << r.pulse.error().toStdString();
    ASSERT_TRUE(r.pulse.thaw()) << r.pulse.error().toStdString() << ifTheServerDied(r.pulse);
    ASSERT_TRUE(test::runUntil([&] { return r.recordsBothSides(); }, std::chrono::seconds(30))) << ifTheServerDied(r.pulse);
    // Both sides deliver again before the tone: what the thaw hands over is in place first.
    const qint64 mine = test::headerFrames(r.live->micChunk(0)), theirs = test::headerFrames(r.live->systemChunk(0));
    ASSERT_TRUE(test::runUntil([&] {
        return test::headerFrames(r.live->micChunk(0)) > mine && test::headerFrames(r.live->systemChunk(0)) > theirs;
    })) << "a side did not deliver after the thaw" << ifTheServerDied(r.pulse);
    expectToneInStepInChunkZero(r.pulse, *r.live, r.tone, r.started);
}

// The user pauses a recording some seconds into a hang of the server (the pause gives up after its
// time-out and stays), and resumes once the server runs again. Both sides owe the clock the same
// time, from the hang to the resume: a tone played after it lies at the same place in both
// tracks, and chunk 0 still covers its 30 s on both.
// Right after a thaw PipeWire may write every stream of its graph about 75 ms late for a second or
// so, its count then rising back by as much; a microphone whose first delivery after the resume
// falls in that stretch holds up to some 55 ms heard before the resume, which it keeps back until
// the count says so and then leaves out. At load 19-23 (16 yes loops on 8 cores) this passed 22 of
// 22 on PipeWire, 0 to +6 ms apart, the leave-out seen in 12 runs (10-52 ms); and 22 of 22 on
// PulseAudio, +42 to +82 ms (mostly the remapping source's own delay).
TEST_P(HungServerLive, APauseDuringAHangAndAResumeAfterTheThawLeaveBothTracksInStep)
{
    RecordingOnPrivateServer r(GetParam());
    KELVARA_REQUIRE_STARTED(r.begin(), r.pulse.error());
    ASSERT_TRUE(r.hangFor(std::chrono::seconds(3))) << r.pulse.error().toStdString();
    r.live->service().pauseCapture();
    ASSERT_TRUE(r.live->service().isPaused());
    const qsizetype failures = r.live->failures().size();
    ASSERT_TRUE(r.pulse.thaw()) << r.pulse.error().toStdString() << ifTheServerDied(r.pulse);
    // The system side, which a pause leaves on, delivers again before the resume.
    const qint64 theirs = test::headerFrames(r.live->systemChunk(0));
    ASSERT_TRUE(test::runUntil([&] { return test::headerFrames(r.live->systemChunk(0)) > theirs + 48000; }, std::chrono::seconds(30)))
        << "the system audio did not deliver after the thaw" << ifTheServerDied(r.pulse);
    ASSERT_TRUE(r.live->service().resumeCapture()) << r.live->failures().join(", ").toStdString() << ifTheServerDied(r.pulse);
    ASSERT_TRUE(test::runUntil([&] { return r.recordsBothSides(); }, std::chrono::seconds(30))) << ifTheServerDied(r.pulse);
    const qint64 mine = test::headerFrames(r.live->micChunk(0));
    ASSERT_TRUE(test::runUntil([&] { return test::headerFrames(r.live->micChunk(0)) > mine; }))
        << "the microphone did not deliver after the resume" << ifTheServerDied(r.pulse);
    expectToneInStepInChunkZero(r.pulse, *r.live, r.tone, r.started, failures);
}

// A pause and a resume while the server hangs: each gives up after the time-out and reports the
// server's silence, the recording stays on and paused, and once the server runs again a resume
// records.
TEST_P(HungServerLive, APauseAndAResumeOnAHungServerKeepTheRecordingPausedUntilItAnswers)
{
    test::PrivatePulseServer pulse(GetParam());
    KELVARA_REQUIRE_STARTED(pulse.start(), pulse.error());
    ManualClock deviceClock;
    const QString directory = QDir(test::makeTempDir(QStringLiteral("audio"))).filePath(QStringLiteral("meeting"));
    test::LiveCapture live(directory, {pulse.address(), &deviceClock});
    live.start();
    ASSERT_TRUE(live.service().isRecording());
    ASSERT_TRUE(pulse.freeze()) << pulse.error().toStdString();

    struct Step {
        const char* name;
        std::function<void()> toggle;
        QString failure;
    };
    const Step steps[] = {
        {"pause", [&] { live.service().pauseCapture(); }, QStringLiteral("Could not pause the recording: the sound server")},
        {"resume", [&] { EXPECT_FALSE(live.service().resumeCapture()); },
         QStringLiteral("Could not resume the recording: the sound server")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const int failuresBefore = int(live.failures().size());
        // The main thread waits for the server's answer on the device clock: the clock is moved
        // past the time-out once the wait has begun.
        std::atomic<bool> waited{false};
        std::thread timeout([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (deviceClock.waiters() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waited = deviceClock.waiters() > 0;
            deviceClock.advance(5000);
        });
        step.toggle();
        timeout.join();
        ASSERT_TRUE(waited);
        EXPECT_TRUE(live.service().isRecording());
        EXPECT_TRUE(live.service().isPaused());
        const QStringList failures = live.failures();
        ASSERT_EQ(failures.size(), failuresBefore + 1) << failures.join(", ").toStdString();
        EXPECT_TRUE(failures.last().startsWith(step.failure)) << failures.last().toStdString();
    }

    ASSERT_TRUE(pulse.thaw()) << pulse.error().toStdString();
    ASSERT_TRUE(live.service().resumeCapture());
    EXPECT_FALSE(live.service().isPaused());
    const qint64 before = QFileInfo(live.micChunk(0)).size();
    EXPECT_TRUE(test::runUntil([&] { return QFileInfo(live.micChunk(0)).size() > before; }));
    live.stop();
    const QStringList events = live.events();
    EXPECT_EQ(events.count(QStringLiteral("resume")), 1) << events.join(", ").toStdString();
    EXPECT_EQ(events.count(QStringLiteral("pause")), 1) << events.join(", ").toStdString();
}
