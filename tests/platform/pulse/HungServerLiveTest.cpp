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
