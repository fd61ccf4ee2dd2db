/*
 * Checks the fake audio sources that stand for real devices. FakeAudioInput hands buffers to an
 * engine's tap only while that engine runs, notifies and goes silent on a format change, and fails
 * starts on request. FakeSystemAudio can hold a stream's start until it is released. The play
 * calls return how many frames were delivered, and the assertions count those.
 */
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeSystemAudio.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;

TEST(FakeAudioInput, DeliversInTapSizedBuffersOnlyToARunningEngine)
{
    FakeAudioInput input({48000, 1});
    auto engine = input.makeEngine();
    std::vector<qint64> sizes;
    engine->installTap(4096, [&](const AudioBuffer& b) { sizes.push_back(b.frameCount); });
    EXPECT_EQ(input.playSilence(0.1), 0);
    engine->start();
    // 0.2 s at 48 kHz is 9600 frames, cut at the tap size into 4096 + 4096 + 1408.
    EXPECT_EQ(input.playTone(440, 0.5, 0.2), 9600);
    EXPECT_EQ(sizes, (std::vector<qint64>{4096, 4096, 1408}));
    engine->pause();
    EXPECT_EQ(input.playSilence(0.1), 0);
    engine->start();
    // A stalled input delivers nothing while the engine still reports running.
    input.setStalled(true);
    EXPECT_EQ(input.playSilence(0.1), 0);
    EXPECT_TRUE(engine->isRunning());
}

TEST(FakeAudioInput, AFormatChangeLeavesTheOldEngineDeafAndNotifies)
{
    FakeAudioInput input({48000, 1});
    auto engine = input.makeEngine();
    int changes = 0;
    engine->setConfigurationChangeHandler([&] { ++changes; });
    engine->installTap(4096, [](const AudioBuffer&) {});
    engine->start();
    input.setFormat({44100, 2});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(engine->inputFormat(), (AudioFormat{44100, 2}));
    // The old engine reports the new format but receives no frames; an engine made after the
    // change does.
    EXPECT_EQ(input.playSilence(0.1), 0);
    auto fresh = input.makeEngine();
    fresh->installTap(4096, [](const AudioBuffer&) {});
    fresh->start();
    EXPECT_GT(input.playSilence(0.1), 0);
    // Only one start fails: the first throws and the next succeeds.
    input.failNextStarts(1);
    auto failing = input.makeEngine();
    EXPECT_THROW(failing->start(), AudioPlatformError);
    EXPECT_NO_THROW(failing->start());
}

TEST(FakeSystemAudio, AHeldStartWaitsForItsRelease)
{
    FakeSystemAudio source;
    auto stream = source.makeStream();
    source.holdStarts(true);
    std::thread starter([&] { stream->start([](const AudioBuffer&) {}, [](const AudioPlatformError&) {}); });
    // Spins until the start is blocked inside the fake, so the not-streaming check below happens
    // while it waits.
    while (source.startsWaiting() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(source.isStreaming());
    source.releaseStarts();
    starter.join();
    EXPECT_TRUE(source.isStreaming());
    // 4800 frames in 0.1 s once streaming, and none after stop.
    EXPECT_EQ(source.playSilence(0.1), 4800);
    stream->stop();
    EXPECT_EQ(source.playSilence(0.1), 0);
}
