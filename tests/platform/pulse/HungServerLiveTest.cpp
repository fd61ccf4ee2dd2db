// The capture on a sound server of the test's own that hangs (its process stopped, as a wedged
// PipeWire): the start tells the user the server does not answer rather than blaming the
// microphone's format, and once the server runs again a start records.
#include "LiveCapture.h"

#include "core/capture/AudioCaptureError.h"
#include "core/common/Clock.h"
#include "support/PrivatePulseServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

using namespace kelvara;

TEST(HungServerLive, AStartOnAHungServerSaysSoAndAStartAfterItRecords)
{
    test::PrivatePulseServer pulse;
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

// A pause and a resume while the server hangs: each gives up after the time-out and reports the
// server's silence, the recording stays on and paused, and once the server runs again a resume
// records.
TEST(HungServerLive, APauseAndAResumeOnAHungServerKeepTheRecordingPausedUntilItAnswers)
{
    test::PrivatePulseServer pulse;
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
