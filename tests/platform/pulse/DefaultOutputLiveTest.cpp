// The default output removed during a recording (headphones unplugged): the system audio follows
// the new default output, and what it records from then on lies where it lies on the microphone's
// track, as it did before.
#include "LiveAudio.h"
#include "LiveCapture.h"

#include "platform/audio/AudioFileReader.h"
#include "support/TestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

using namespace kelvara;

namespace {

class DefaultOutputLive : public test::OnLiveServer {};
KELVARA_ON_BOTH_SERVERS(DefaultOutputLive);

constexpr double clickStepHz = 100;

// A chunk's clicks by number, or none while the file cannot be read yet.
std::vector<double> clicksIn(const QString& chunk, int clicks)
{
    try {
        return test::clicksByNumber(AudioFileReader::readAll(chunk), clicks, clickStepHz);
    } catch (const AudioPlatformError&) {
        return std::vector<double>(size_t(clicks), -1);
    }
}

double chunkSeconds(const QString& path, double rate) { return double(test::headerFrames(path)) / rate; }

} // namespace

// Headphones are the default output: a sink of their own that plays into the speakers (their sound
// ends up in the same room here), and the microphone a source that hears the speakers. Clicks,
// each of its own pitch, play into the headphones all along. The recording starts on the speakers,
// follows the headphones once the user makes them the default, and when they are removed the
// server moves the player and the system audio's stream away and the system audio follows the
// speakers again. The time of the switch is the server's gap: each click after it lies against the
// microphone's where the clicks lay while the speakers were recorded at the start (on the
// headphones' own monitor they may lie elsewhere: PipeWire hands their sound on to the speakers a
// quantum later). A side that took the time until the first delivery after the move came for time
// the switch lost, or kept what the microphone handed it meanwhile, would stand apart from then on.
// What the switch cost comes from the server's count, not from the new monitor's first deliveries:
// on PulseAudio those come at moments of their own, and what the first one holds may repeat up to
// 71 ms heard on the headphones (quiet) or leave 35 ms out (under load), while the count, less the
// latency of the output it listens to, tells either within a millisecond.
TEST_P(DefaultOutputLive, TheSystemAudioKeepsInStepWithTheMicrophoneWhenTheDefaultOutputIsRemoved)
{
    const QString dir = test::makeTempDir(QStringLiteral("audio"));
    const QString headphones = QStringLiteral("kelvara_test_headphones");
    const QString microphoneName = QStringLiteral("kelvara_test_hears_speakers");
    const test::LoadedModule microphone({QStringLiteral("module-remap-source"), QStringLiteral("source_name=") + microphoneName,
                                         QStringLiteral("master=") + server.systemSink + QStringLiteral(".monitor")});
    ASSERT_TRUE(microphone.loaded());
    std::optional<test::LoadedModule> output;
    output.emplace(QStringList{QStringLiteral("module-remap-sink"), QStringLiteral("sink_name=") + headphones,
                               QStringLiteral("master=") + server.systemSink});
    ASSERT_TRUE(output->loaded());
    // A user's microphone is the default source, where PulseAudio puts a stream whose monitor
    // went away before the capture moves it on.
    const test::DefaultSource defaultMicrophone(microphoneName);
    ASSERT_TRUE(defaultMicrophone.set());
    ASSERT_EQ(test::defaultDevice(QStringLiteral("sink")), server.systemSink);

    std::vector<double> clicksAt;
    for (int k = 0; k < 24; ++k)
        clicksAt.push_back(1.0 + 0.8 * k);
    const int played = int(clicksAt.size());
    const QString clicks = test::writeClicks(dir + QStringLiteral("/clicks.wav"), clicksAt.back() + 1.0, clicksAt, 0, clickStepHz);

    test::LiveCapture capture(dir + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    capture.start();
    ASSERT_TRUE(capture.service().isRecording());
    ASSERT_TRUE(capture.service().usingAudioTap());
    ASSERT_TRUE(test::runUntil(
        [&] { return chunkSeconds(capture.micChunk(0), 16000) > 0.5 && chunkSeconds(capture.systemChunk(0), 48000) > 0.5; },
        std::chrono::seconds(30)))
        << "the capture never recorded both sides";

    // The speakers' monitor as the server's own client records it: every click passes it, before
    // the switch and after, so a click missing here as well is one the server itself lost.
    test::ServerReference served(server.systemSink + QStringLiteral(".monitor"), dir);
    ASSERT_TRUE(served.started());
    ASSERT_TRUE(test::runUntil([&] { return served.seconds() > 0.3; }, std::chrono::seconds(30)))
        << "the server's own client recorded nothing";

    // A click in both tracks, or one the server lost: its own recording went on past it without it.
    const auto reached = [&](int k) {
        const size_t i = size_t(k);
        if (clicksIn(capture.micChunk(0), played)[i] >= 0 && clicksIn(capture.systemChunk(0), played)[i] >= 0)
            return true;
        const std::vector<double> ours = test::clicksByNumber(served.recorded(), played, clickStepHz);
        return ours[i] < 0 && std::any_of(ours.begin() + k + 1, ours.end(), [](double at) { return at >= 0; });
    };
    double speakersUntil = 0, removedFrom = 0, removedTo = 0;
    {
        test::Player player(clicks, headphones);
        ASSERT_TRUE(player.started());
        ASSERT_TRUE(test::runUntil([&] { return reached(3); }, std::chrono::seconds(30)))
            << "the fourth click never reached both tracks";
        speakersUntil = chunkSeconds(capture.micChunk(0), 16000);
        const test::DefaultSink chosen(headphones);
        ASSERT_TRUE(chosen.set());
        ASSERT_TRUE(test::runUntil([&] { return reached(9); }, std::chrono::seconds(30)))
            << "the tenth click never reached both tracks";
        // Where the microphone's track stood while the headphones went away.
        removedFrom = chunkSeconds(capture.micChunk(0), 16000);
        output.reset();
        removedTo = chunkSeconds(capture.micChunk(0), 16000);
        EXPECT_TRUE(test::runUntil([&] { return test::defaultDevice(QStringLiteral("sink")) == server.systemSink; },
                                   std::chrono::seconds(10)))
            << "the speakers did not become the default output";
        ASSERT_TRUE(test::runUntil([&] { return !player.playing(); }, std::chrono::seconds(60))) << "the player never ended";
    }
    // What the speakers played last (a second before the player ended) reaches every recording of
    // their monitor a block or two later.
    const double mineThen = chunkSeconds(capture.micChunk(0), 16000), theirsThen = chunkSeconds(capture.systemChunk(0), 48000);
    const double servedThen = served.seconds();
    EXPECT_TRUE(test::runUntil(
        [&] {
            return chunkSeconds(capture.micChunk(0), 16000) > mineThen + 1.0 &&
                   chunkSeconds(capture.systemChunk(0), 48000) > theirsThen + 1.0 && served.seconds() > servedThen + 1.0;
        },
        std::chrono::seconds(30)))
        << "a recording stopped after the player ended";
    capture.stop();
    const std::vector<double> ours = test::clicksByNumber(served.stop(), played, clickStepHz);
    EXPECT_TRUE(capture.failures().isEmpty()) << capture.failures().join(QStringLiteral("; ")).toStdString();

    const std::vector<double> mine = test::clicksByNumber(AudioFileReader::readAll(capture.micChunk(0)), played, clickStepHz);
    const std::vector<double> theirs = test::clicksByNumber(AudioFileReader::readAll(capture.systemChunk(0)), played, clickStepHz);
    std::printf("speakers recorded until %.3f s of the microphone's track, headphones removed at %.3f-%.3f s\n", speakersUntil,
                removedFrom, removedTo);
    // The offsets of the clicks while the speakers were recorded at the start, and of those a
    // second after the removal and later: by then the stream has moved, and what the switch cost
    // is settled.
    std::vector<double> before, after;
    for (int k = 0; k < played; ++k) {
        const size_t i = size_t(k);
        std::printf("click %d at %.4f s (microphone) %.4f s (system audio)", k, mine[i], theirs[i]);
        if (mine[i] >= 0 && theirs[i] >= 0) {
            const double offset = theirs[i] - mine[i];
            std::printf(": %+.1f ms", offset * 1000);
            if (mine[i] < speakersUntil)
                before.push_back(offset);
            else if (mine[i] > removedTo + 1.0)
                after.push_back(offset);
        }
        std::printf("%s\n", ours[i] < 0 ? " (the server itself lost it: its own client's recording lacks it)" : "");
        if (mine[i] > removedTo + 1.0) {
            EXPECT_GE(theirs[i], 0) << "click " << k << ", heard by the microphone after the switch, is missing from the system audio";
        }
    }
    ASSERT_GE(before.size(), 3u) << "too few clicks in both tracks while the speakers were recorded";
    ASSERT_GE(after.size(), 5u) << "too few clicks in both tracks after the switch";
    std::sort(before.begin(), before.end());
    const double usual = before[before.size() / 2];
    for (const double offset : after)
        EXPECT_NEAR(offset, usual, 0.02) << "the system audio stands " << (offset - usual) * 1000
                                         << " ms from where it stood against the microphone on the speakers before";
}
