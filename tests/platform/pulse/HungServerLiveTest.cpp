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

// The server dies during a recording (SIGKILL, as a crash) and a new one starts on the same socket,
// as a restarted or socket-activated PulseAudio or PipeWire does. The capture waits for it and then
// records both sides again: a tone played after the return is in both tracks at the same time, and
// the first chunk still covers its 30 seconds, the time without a server as silence. The microphone
// hears the speakers' sink, so one player is heard by both sides.
TEST_P(HungServerLive, AServerThatDiesAndComesBackDuringARecordingIsRecordedAgainInStep)
{
    test::PrivatePulseServer pulse(GetParam());
    KELVARA_REQUIRE_STARTED(pulse.start(), pulse.error());
    const QString dir = test::makeTempDir(QStringLiteral("audio"));
    const QString tone = test::makeTone(dir, 880, 1.0);
    ASSERT_FALSE(tone.isEmpty());
    const QString directory = QDir(dir).filePath(QStringLiteral("meeting"));
    test::LiveCapture live(directory, {pulse.address(), nullptr});
    live.start();
    ASSERT_TRUE(live.service().isRecording());
    ASSERT_TRUE(live.service().usingAudioTap());
    // The microphone has delivered a while before the server goes.
    ASSERT_TRUE(test::runUntil([&] { return test::headerFrames(live.micChunk(0)) > 16000; }, std::chrono::seconds(30)));

    ASSERT_TRUE(pulse.kill()) << pulse.error().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return live.service().isWaitingForSoundServer(); }, std::chrono::seconds(30)))
        << "the capture never noticed that the server had gone";
    EXPECT_TRUE(live.service().isRecording());
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return !live.service().isWaitingForSoundServer() && live.tap().isStreaming(); },
                               std::chrono::seconds(30)))
        << "the capture did not come back with the server";

    QProcess player;
    player.setProcessEnvironment(pulse.clientEnvironment());
    player.start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=private_mic_sink"), tone});
    ASSERT_TRUE(player.waitForStarted(10000));
    const auto playedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::runUntil([&] { return player.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
    ASSERT_EQ(player.exitCode(), 0);
    ASSERT_TRUE(test::runUntil([&] { return live.events().contains(QStringLiteral("chunk 0")); }, std::chrono::seconds(60)))
        << live.events().join(", ").toStdString();
    const double rotatedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - playedAt).count();
    live.stop();

    const QString mine = live.micChunk(0), theirs = live.systemChunk(0);
    const double micSeconds = AudioFileReader::readInfo(mine).durationSeconds();
    const double systemSeconds = AudioFileReader::readInfo(theirs).durationSeconds();
    EXPECT_NEAR(micSeconds, 30.0, 0.5);
    EXPECT_NEAR(systemSeconds, 30.0, 0.5);
    const double myOnset = onsetSeconds(mine), theirOnset = onsetSeconds(theirs);
    ASSERT_GT(myOnset, 0) << "the microphone did not record the tone after the return";
    ASSERT_GT(theirOnset, 0) << "the system audio did not record the tone after the return";
    EXPECT_NEAR(myOnset, theirOnset, 0.3);
    // Where the chunk ended, less how long before that the tone began to play: the sink may play it
    // a little late, never early.
    const double playedInChunk = 30.0 - rotatedAfter;
    EXPECT_GT(myOnset, playedInChunk - 0.3);
    EXPECT_LT(myOnset, playedInChunk + 2.5);
    EXPECT_TRUE(live.failures().isEmpty()) << live.failures().join(", ").toStdString();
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
