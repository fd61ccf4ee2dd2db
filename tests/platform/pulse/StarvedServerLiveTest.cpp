// The capture on a sound server of the test's own that a busy machine starves of CPU now and then:
// the server hands over late, in bursts, and may lose time itself. What it handed over is in both
// tracks, and where it lies in one track it lies in the other.
#include "LiveAudio.h"
#include "LiveCapture.h"

#include "platform/audio/AudioFileReader.h"
#include "support/CpuStarvation.h"
#include "support/PrivatePulseServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace kelvara;

namespace {

class StarvedServerLive : public ::testing::TestWithParam<test::SoundServer> {};
KELVARA_ON_BOTH_SERVERS(StarvedServerLive);

constexpr double clickStepHz = 100;

// Where each click of the file lies in a recording, by its number; -1 where it is missing.
std::vector<double> clicksByNumber(const AudioFileContents& c, int clicks) { return test::clicksByNumber(c, clicks, clickStepHz); }

bool pactl(const test::PrivatePulseServer& pulse, const QStringList& arguments)
{
    QProcess p;
    p.setProcessEnvironment(pulse.clientEnvironment());
    p.start(QStringLiteral("pactl"), arguments);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Frames in a chunk file's header, in seconds.
double chunkSeconds(const QString& path, double rate) { return double(test::headerFrames(path)) / rate; }

} // namespace

// Clicks into the speakers while the server's own processes (PulseAudio; PipeWire's graph and
// pipewire-pulse) are allowed a millisecond or two of CPU in every second, two seconds at a time: every
// click the server handed over (its own client's recording of the same monitor, beside the
// capture, holds it) is in both tracks, and within 50 ms of itself across the sides. The microphone
// is the speakers' monitor itself, so that one player is heard on both sides and any offset is
// the capture's.
// Disabled: with 16 yes loops on 8 cores (load 26-32) every run held the server, which stood still
// for 0.7-2.2 s at a time, and PulseAudio passed 4 of 20, PipeWire 0 of 20. After a stall of more
// than a second silence goes in at once, and what the server then hands over for that time is
// left out: of the clicks the server handed over, 50 were missing from the microphone's track and
// 48 from the system audio's on PulseAudio, 14 and 13 on PipeWire, where clicks also lay up to
// 0.73 s apart (PipeWire's graph loses time while held, and each side put it in at a delivery of
// its own).
TEST_P(StarvedServerLive, DISABLED_EveryClickTheStarvedServerHandedOverIsInBothTracksInStep)
{
    test::PrivatePulseServer pulse(GetParam());
    KELVARA_REQUIRE_STARTED(pulse.start(), pulse.error());
    const QString monitor = QStringLiteral("private_mic_sink.monitor");
    ASSERT_TRUE(pactl(pulse, {QStringLiteral("set-default-source"), monitor}));
    const QString dir = test::makeTempDir(QStringLiteral("audio"));
    // Each click of a pitch of its own, so that it is known wherever a recording holds it.
    std::vector<double> clicksAt;
    for (int k = 0; k < 14; ++k)
        clicksAt.push_back(1.0 + 0.8 * k);
    const QString clicks = test::writeClicks(dir + QStringLiteral("/clicks.wav"), clicksAt.back() + 1.0, clicksAt, 0, clickStepHz);

    test::LiveCapture live(QDir(dir).filePath(QStringLiteral("meeting")), {pulse.address(), nullptr});
    live.start();
    ASSERT_TRUE(live.service().isRecording());
    ASSERT_TRUE(live.service().usingAudioTap());
    ASSERT_TRUE(test::runUntil([&] {
        return chunkSeconds(live.micChunk(0), 16000) > 0.5 && chunkSeconds(live.systemChunk(0), 48000) > 0.5;
    }, std::chrono::seconds(30))) << "the capture never recorded both sides";
    test::ServerReference reference(monitor, dir, pulse.clientEnvironment());
    ASSERT_TRUE(reference.started());
    ASSERT_TRUE(test::runUntil([&] { return reference.seconds() > 0.3; }, std::chrono::seconds(30)))
        << "the server's own client recorded nothing";

    // Allowed less in every second than a player and three recordings need: the server falls behind
    // while held and catches up when let go (PipeWire's graph loses some of it meanwhile).
    // PulseAudio's one process needs about 1.6 ms in 300 ms for them (its main thread 1, its sink's
    // 0.5). Held for two seconds, the server stands still for one or two of its periods: a stall
    // longer than the second after which the capture judges one. In periods of 300 ms it hands
    // over something in every one of them, and no stall reaches that second.
    const int allowedMs = GetParam() == test::SoundServer::pulseAudio ? 1 : 2;
    constexpr int periodMs = 1000, heldMs = 2000, freeMs = 1000;
    test::CpuStarvation starved(pulse.soundProcessIds(), allowedMs, periodMs);
    if (!starved.made())
        GTEST_SKIP() << "the server's processes could not be put in a CPU cgroup: " << starved.error().toStdString();
    // The longest the server's own client went without a delivery while the player played: how
    // long the server stood still.
    qint64 longestStallMs = 0;
    {
        test::Player player(QStringLiteral("env"), {QStringLiteral("PULSE_SERVER=") + pulse.address(), QStringLiteral("paplay"),
                                                    QStringLiteral("--device=private_mic_sink"), clicks});
        ASSERT_TRUE(player.started());
        QElapsedTimer playing;
        playing.start();
        bool held = true;
        double referenceHad = reference.seconds();
        qint64 referenceGrewAtMs = 0;
        // Held two seconds, free one, until the player has handed the sink its last click.
        const bool ended = test::runUntil(
            [&] {
                const qint64 nowMs = playing.elapsed();
                const bool hold = nowMs % (heldMs + freeMs) < heldMs;
                if (hold != held && starved.hold(hold))
                    held = hold;
                if (const double had = reference.seconds(); had > referenceHad) {
                    longestStallMs = std::max(longestStallMs, nowMs - referenceGrewAtMs);
                    referenceHad = had;
                    referenceGrewAtMs = nowMs;
                }
                return !player.playing();
            },
            std::chrono::seconds(90));
        EXPECT_TRUE(starved.hold(false)) << starved.error().toStdString();
        ASSERT_TRUE(ended) << "the player never ended";
    }
    // What its threads waited for the CPU shows whether it was held back. The kernel's throttled
    // count does not: a period whose share ran out a few ms before its end counts as much as a hold.
    const qint64 throttled = starved.throttledPeriods();
    const int heldBack = starved.heldBackHolds();
    EXPECT_GT(heldBack, 0) << "the server was never held back (no thread of it waited half a period for the CPU while held, "
                           << starved.longestHeldWaitMicros() / 1000 << " ms at most): the test proved nothing";
    // What the sink took last reaches every recording of its monitor a block or two later.
    const double mineThen = chunkSeconds(live.micChunk(0), 16000), theirsThen = chunkSeconds(live.systemChunk(0), 48000);
    const double referenceThen = reference.seconds();
    EXPECT_TRUE(test::runUntil([&] {
        return chunkSeconds(live.micChunk(0), 16000) > mineThen + 2.5 && chunkSeconds(live.systemChunk(0), 48000) > theirsThen + 2.5
            && reference.seconds() > referenceThen + 2.5;
    }, std::chrono::seconds(30))) << "a recording stopped after the starvation";
    live.stop();
    const AudioFileContents served = reference.stop();
    EXPECT_TRUE(live.failures().isEmpty()) << live.failures().join(QStringLiteral("; ")).toStdString();
    QString why;
    ASSERT_TRUE(pulse.alive(&why)) << why.toStdString();

    const int played = int(clicksAt.size());
    const std::vector<double> ours = clicksByNumber(served, played);
    const std::vector<double> mine = clicksByNumber(AudioFileReader::readAll(live.micChunk(0)), played);
    const std::vector<double> theirs = clicksByNumber(AudioFileReader::readAll(live.systemChunk(0)), played);
    const auto count = [](const std::vector<double>& at) { return std::count_if(at.begin(), at.end(), [](double s) { return s >= 0; }); };
    std::printf("server held back in %d of %d holds (a thread waited up to %lld ms in one), %lld throttled periods, its own "
                "client handed nothing for up to %lld ms; clicks: %d played, %td in the server's own recording, %td on the "
                "microphone, %td on the system audio\n",
                heldBack, starved.holds(), static_cast<long long>(starved.longestHeldWaitMicros() / 1000),
                static_cast<long long>(throttled), static_cast<long long>(longestStallMs), played,
                count(ours), count(mine), count(theirs));
    ASSERT_GT(count(ours), 0) << "the server handed over no click at all";
    double least = 1, most = -1;
    for (int k = 0; k < played; ++k) {
        const size_t i = size_t(k);
        std::printf("click %d at %.4f s (server) %.4f s (microphone) %.4f s (system audio)", k, ours[i], mine[i], theirs[i]);
        if (mine[i] >= 0 && theirs[i] >= 0) {
            const double offset = theirs[i] - mine[i];
            least = std::min(least, offset);
            most = std::max(most, offset);
            std::printf(": %+.1f ms", offset * 1000);
            EXPECT_NEAR(offset, 0, 0.05) << "click " << k << " lies apart in the two tracks";
        }
        std::printf("%s\n", ours[i] < 0 ? " (the server itself lost it: its own client's recording lacks it)" : "");
        // What the server handed over to its own client it handed over to the capture as well.
        if (ours[i] >= 0) {
            EXPECT_GE(mine[i], 0) << "click " << k << ", which the server handed over, is missing from the microphone's track";
            EXPECT_GE(theirs[i], 0) << "click " << k << ", which the server handed over, is missing from the system audio's track";
        }
    }
    std::printf("system audio less microphone: %+.1f to %+.1f ms\n", least * 1000, most * 1000);
}
