// A microphone chosen in Settings stays the one recorded while the server's default source changes
// under the recording (a headset or webcam the desktop makes the default).
#include "LiveAudio.h"
#include "LiveCapture.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioPlatformError.h"
#include "support/TestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace kelvara;

namespace {

class ChosenMicrophoneLive : public test::OnLiveServer {};
KELVARA_ON_BOTH_SERVERS(ChosenMicrophoneLive);

// The first channel from one time to the end of the file (seconds); empty while it cannot be read.
std::vector<float> tail(const QString& path, double seconds, int& rate)
{
    try {
        const AudioFileContents c = AudioFileReader::readAll(path);
        rate = int(c.format.sampleRate);
        std::vector<float> mono;
        for (qint64 i = std::max<qint64>(0, c.frameCount - qint64(seconds * c.format.sampleRate)); i < c.frameCount; ++i)
            mono.push_back(c.samples[size_t(i * c.format.channelCount)]);
        return mono;
    } catch (const AudioPlatformError&) {
        return {};
    }
}

} // namespace

// The chosen microphone is the default source when Record is pressed; then a new source becomes
// the default. The microphone's track goes on holding what the chosen source hears, not what the
// new default hears, and the capture reports the chosen source as the device it records.
TEST_P(ChosenMicrophoneLive, AChosenMicrophoneThatWasTheDefaultIsKeptWhenTheDefaultChanges)
{
    const QString dir = test::makeTempDir(QStringLiteral("audio"));
    const QString micTone = test::makeTone(dir, 440, 30);
    const QString headsetTone = test::makeTone(dir, 660, 30);
    ASSERT_FALSE(micTone.isEmpty());
    ASSERT_FALSE(headsetTone.isEmpty());
    const QString headset = QStringLiteral("kelvara_test_headset");
    const test::LoadedModule headsetSink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + headset + QStringLiteral("_sink")});
    const test::LoadedModule headsetSource({QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + headset,
                                            QStringLiteral("master=") + headset + QStringLiteral("_sink.monitor")});
    ASSERT_TRUE(headsetSink.loaded());
    ASSERT_TRUE(headsetSource.loaded());
    const QString chosen = QStringLiteral("kelvara_test_mic");
    // Chosen while it is the default: the stream is opened on the source that is the default then.
    test::DefaultSource chosenIsDefault(chosen);
    ASSERT_TRUE(chosenIsDefault.set());

    test::LiveCapture capture(dir + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    ASSERT_TRUE(capture.useMicrophone(chosen));
    capture.start();
    ASSERT_TRUE(capture.service().isRecording());
    EXPECT_EQ(capture.service().microphoneDeviceUid(), chosen);

    // Each source hears its own tone from here on.
    test::Player mic(micTone, server.micSink);
    test::Player other(headsetTone, headset + QStringLiteral("_sink"));
    const qint64 framesBefore = test::headerFrames(capture.micChunk(0));
    test::DefaultSource headsetIsDefault(headset);
    ASSERT_TRUE(headsetIsDefault.set());

    // Judged on the last two seconds once six seconds have been recorded since the change: the
    // server's own move, when it makes one, comes well within that.
    int rate = 0;
    std::vector<float> heard;
    ASSERT_TRUE(test::runUntil(
        [&] {
            if (test::headerFrames(capture.micChunk(0)) < framesBefore + 6 * 16000)
                return false;
            heard = tail(capture.micChunk(0), 2, rate);
            return rate > 0 && test::rms(heard) > 0.05;
        },
        std::chrono::seconds(60)))
        << "the microphone's track stopped growing or went silent";
    EXPECT_EQ(capture.service().microphoneDeviceUid(), chosen);
    capture.stop();
    EXPECT_TRUE(capture.failures().isEmpty()) << capture.failures().join(QStringLiteral("; ")).toStdString();
    EXPECT_GT(test::toneShare(heard, rate, 440), 0.8) << "the microphone's track lacks the chosen source's tone";
    EXPECT_LT(test::toneShare(heard, rate, 660), 0.05) << "the microphone's track holds the new default's tone";
}
