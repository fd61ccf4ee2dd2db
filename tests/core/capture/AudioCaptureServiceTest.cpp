#include "CaptureFixture.h"

#include "core/capture/AudioCaptureError.h"
#include "core/capture/AudioTapError.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/store/KelvaraError.h"
#include "core/transcription/ChunkAudio.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioSignal.h"
#include "support/FileModes.h"

#include <QFile>
#include <QStorageInfo>

#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;

namespace {
template <typename E, typename F>
std::optional<E> thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}
} // namespace

using AudioCaptureStart = CaptureFixture;

TEST_F(AudioCaptureStart, FreeSpaceFloorIs500MiB)
{
    struct Case {
        std::optional<qint64> free;
        std::optional<qint64> refusedWithMB;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {524288000, std::nullopt},
        {qint64(80) << 30, std::nullopt},
        {524287999, 499},
        {1048576, 1},
        {0, 0},
    };
    for (const auto& c : cases) {
        freeSpace = c.free;
        const auto error = thrown<KelvaraError>([&] { capture->startCapture(meeting, directory); });
        EXPECT_EQ(error.has_value(), c.refusedWithMB.has_value()) << (c.free ? *c.free : -1);
        if (error && c.refusedWithMB) {
            EXPECT_EQ(error->freeMB(), *c.refusedWithMB);
            EXPECT_FALSE(error->recordingStopped());
        }
        EXPECT_EQ(capture->isRecording(), !c.refusedWithMB.has_value());
        capture->stopCapture();
        processEvents();
    }
}

TEST_F(AudioCaptureStart, MicrophonePermissionDecidesWhetherItStarts)
{
    struct Case {
        MicrophoneAuthorization status;
        bool userGrants;
        bool starts;
        int requests;
    };
    const Case cases[] = {
        {MicrophoneAuthorization::authorized, false, true, 0},
        {MicrophoneAuthorization::notDetermined, true, true, 1},
        {MicrophoneAuthorization::notDetermined, false, false, 1},
        {MicrophoneAuthorization::denied, true, false, 0},
        {MicrophoneAuthorization::restricted, true, false, 0},
    };
    for (const auto& c : cases) {
        FakeAudioPermissionProbe probe;
        probe.setMicrophoneStatus(c.status);
        probe.setRequestAnswer(c.userGrants);
        AudioCaptureService service({clock, [this] { return mic.makeEngine(); }, *tap, monitor, *microphones, probe, notices,
                                     [](const QString&) { return std::nullopt; }});
        const auto error = thrown<AudioCaptureError>([&] { service.startCapture(meeting, directory); });
        EXPECT_EQ(service.isRecording(), c.starts) << toString(c.status).toStdString();
        EXPECT_EQ(probe.requestCalls(), c.requests) << toString(c.status).toStdString();
        if (!c.starts) {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind(), AudioCaptureError::Kind::microphonePermissionDenied);
        }
        service.stopCapture();
        processEvents();
    }
}

TEST_F(AudioCaptureStart, ASecondStartIsRefusedAndChangesNothing)
{
    start();
    playBoth(1);
    const auto error = thrown<AudioCaptureError>([&] { capture->startCapture(QUuid::createUuid(), directory + "-other"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AudioCaptureError::Kind::alreadyRecording);
    EXPECT_EQ(error->description(), QStringLiteral("Already recording — stop the current session first."));
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(capture->meetingId(), meeting);
    EXPECT_EQ(capture->audioDirectory(), directory);
    EXPECT_FALSE(QFileInfo::exists(directory + "-other"));
    EXPECT_EQ(delegate.kinds(), QStringList{QStringLiteral("start")});
}

TEST_F(AudioCaptureStart, AFailedStartLeavesTheServiceIdle)
{
    mic.failNextStarts(1);
    EXPECT_THROW(capture->startCapture(meeting, directory), AudioPlatformError);
    EXPECT_FALSE(capture->isRecording());
    EXPECT_FALSE(capture->meetingId());
    EXPECT_EQ(clock.pendingTimers(), 0);

    mic.setFormat({0, 0}, false);
    const auto format = thrown<AudioCaptureError>([&] { capture->startCapture(meeting, directory); });
    ASSERT_TRUE(format);
    EXPECT_EQ(format->kind(), AudioCaptureError::Kind::formatError);
    EXPECT_FALSE(capture->isRecording());

    mic.setFormat({44100, 2}, false);
    start();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_TRUE(delegate.of(QStringLiteral("fail")).empty());
}

// A sound server that does not answer says nothing about the microphone: the user is sent to the
// server, not to another mic, and no fallback notice promises a recording that will not happen. A
// format the server offers and the capture cannot use is still the mic's.
TEST_F(AudioCaptureStart, ASoundServerThatDoesNotAnswerIsNotTakenForAnUnusableFormat)
{
    const QString notResponding =
        QStringLiteral("Sound server (PulseAudio or PipeWire) not responding. Restart it or your session.");
    const QString unusable = QStringLiteral("Microphone audio format not supported. Try a different mic.");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        AudioCaptureError::Kind kind;
        QString text;
    };
    const Case cases[] = {
        {"server silent", [this] { mic.setServerUnreachable(true); }, AudioCaptureError::Kind::soundServerNotResponding,
         notResponding},
        {"server silent, a mic chosen",
         [this] {
             mic.setServerUnreachable(true);
             microphones->setSelectedDeviceID(12);
         },
         AudioCaptureError::Kind::soundServerNotResponding, notResponding},
        {"no sample rate", [this] { mic.setFormat({0, 1}, false); }, AudioCaptureError::Kind::formatError, unusable},
        {"no channels, a mic chosen",
         [this] {
             mic.setFormat({48000, 0}, false);
             microphones->setSelectedDeviceID(12);
         },
         AudioCaptureError::Kind::formatError, unusable},
    };
    for (const Case& c : cases) {
        mic.setServerUnreachable(false);
        mic.setFormat({48000, 1}, false);
        microphones->setSelectedDeviceID(std::nullopt);
        c.arrange();
        const auto error = thrown<AudioCaptureError>([&] { capture->startCapture(meeting, directory); });
        processEvents();
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name;
        EXPECT_EQ(error->description(), c.text) << c.name;
        EXPECT_FALSE(capture->isRecording()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(directory)) << c.name;
        EXPECT_FALSE(system.isStreaming()) << c.name;
        EXPECT_TRUE(noticeTitles().isEmpty()) << c.name << ": " << noticeTitles().join(", ").toStdString();
        EXPECT_TRUE(delegate.kinds().isEmpty()) << c.name;
    }
    // A server that answers again records.
    mic.setServerUnreachable(false);
    mic.setFormat({48000, 1}, false);
    start();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(mic.lastStartedDevice(), AudioDeviceId(12));
    EXPECT_EQ(delegate.kinds(), QStringList{QStringLiteral("start")});
}

TEST_F(AudioCaptureStart, SystemAudioThatCannotStartGivesMicOnlyChunks)
{
    keepNoAudioNotices = false; // the clock moves on without audio
    system.setStartFailure(QStringLiteral("No audio output device found."));
    start();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_FALSE(capture->usingAudioTap());
    playBoth(10);
    advanceSeconds(30);
    playBoth(10);
    capture->stopCapture();
    EXPECT_TRUE(QFileInfo::exists(micChunk(0)));
    EXPECT_TRUE(QFileInfo::exists(micChunk(1)));
    EXPECT_EQ(QDir(directory).entryList(QDir::Files), (QStringList{"chunk_000.wav", "chunk_001.wav"}));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "chunk", "chunk", "stop"}));
}

TEST_F(AudioCaptureStart, AStopDuringStartupReportsNothingAndLeavesNoFiles)
{
    // The user stopped before the recording was kept: no start, no chunk, no stop, no folder.
    system.holdStarts(true);
    std::thread starter([&] { capture->startCapture(meeting, directory); });
    while (system.startsWaiting() == 0)
        std::this_thread::yield();
    mic.playTone(440, 0.3, 1);
    EXPECT_TRUE(capture->isRecording());
    capture->stopCapture();
    EXPECT_FALSE(capture->isRecording());
    system.releaseStarts();
    starter.join();
    processEvents();
    EXPECT_FALSE(system.isStreaming());
    EXPECT_FALSE(tap->isRunning());
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_TRUE(delegate.all().empty());
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_EQ(mic.playTone(440, 0.3, 1), 0);
}

TEST_F(AudioCaptureStart, AStopRightAfterTheStartLeavesNoLevelCheckRunning)
{
    // The stop comes before the main thread has run the start's queued level-monitor start.
    capture->startCapture(meeting, directory);
    capture->stopCapture();
    processEvents();
    EXPECT_FALSE(monitor.isMonitoring());
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "stop"}));
}

TEST_F(AudioCaptureStart, ARestartWhileTheStoppedStartStillWaitsForSystemAudioRecordsBothSides)
{
    system.holdStarts(true);
    std::thread first([&] { capture->startCapture(meeting, directory); });
    while (system.startsWaiting() == 0)
        std::this_thread::yield();
    capture->stopCapture();
    // The user starts again before the first start's system audio has come up.
    const QString second = directory + QStringLiteral("-2");
    std::atomic<bool> secondReturned{false};
    std::thread next([&] {
        capture->startCapture(QUuid::createUuid(), second);
        secondReturned = true;
    });
    // Either the second start waits beside the first one's bounded wait, or it has already returned.
    while (!secondReturned && clock.waiters() < 2)
        std::this_thread::yield();
    system.releaseStarts();
    first.join();
    next.join();
    processEvents();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_TRUE(capture->usingAudioTap());
    EXPECT_TRUE(tap->isRunning());
    system.playTone(660, 0.3, 1);
    flush();
    EXPECT_TRUE(QFileInfo::exists(second + QStringLiteral("/chunk_000_sys.wav")));
    EXPECT_FALSE(QFileInfo::exists(sysChunk(0)));
}

TEST_F(AudioCaptureStart, ASystemAudioStartThatHangsGivesUpAfterTenSeconds)
{
    system.holdStarts(true);
    std::thread starter([&] { capture->startCapture(meeting, directory); });
    while (system.startsWaiting() == 0 || clock.waiters() == 0)
        std::this_thread::yield();
    clock.advance(9999);
    EXPECT_EQ(system.startsWaiting(), 1);
    clock.advance(1);
    starter.join();
    processEvents();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_FALSE(capture->usingAudioTap());
    EXPECT_EQ(delegate.kinds(), QStringList{QStringLiteral("start")});
    // The stream that comes up late must not capture.
    system.releaseStarts();
    while (system.startCalls() > 0 && system.stopCalls() == 0)
        std::this_thread::yield();
    EXPECT_FALSE(system.isStreaming());
}

TEST_F(AudioCaptureStart, TheMicrophoneKeepsItsFirstSecondsAndTheSystemSideLinesUpWithIt)
{
    // The user speaks at once ("Me" from 0.5 s to 1.5 s); the other side speaks from 3 s to 4 s.
    struct Case {
        const char* name;
        bool holdStart;         // the system audio's start waits until micFirst has been heard
        bool systemComesUp;     // false: its start gives up after 10 s
        double micFirst;        // seconds the microphone hears before the system audio's first samples
    };
    const Case cases[] = {
        {"system audio starts late", true, true, 2.0},
        {"system audio starts at once, its first samples come late", false, true, 2.5},
        {"system audio gives up", true, false, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = directory + QStringLiteral("-") + QString::number(&c - cases);
        system.holdStarts(c.holdStart);
        std::thread starter([&] { capture->startCapture(meeting, folder); });
        if (c.holdStart) {
            while (system.startsWaiting() == 0 || clock.waiters() == 0)
                std::this_thread::yield();
        } else {
            starter.join();
        }
        qint64 started = clock.elapsedMs();
        // A buffer comes once what it holds has been heard.
        const auto hear = [&](const std::function<void()>& play, qint64 ms) {
            clock.advance(ms);
            play();
        };
        hear([&] { mic.playSilence(0.5); }, 500);
        hear([&] { mic.playTone(440, 0.3, 1); }, 1000);
        hear([&] { mic.playSilence(c.micFirst - 1.5); }, qint64((c.micFirst - 1.5) * 1000));
        processEvents();
        const double heardAtStart = c.holdStart ? c.micFirst : 0.0;
        if (c.holdStart) {
            if (c.systemComesUp)
                system.releaseStarts();
            else
                clock.advance(10000);
            starter.join();
            started = clock.elapsedMs();
        }
        processEvents();
        EXPECT_EQ(capture->usingAudioTap(), c.systemComesUp);
        system.playSilence(3.0 - c.micFirst);
        system.playTone(660, 0.3, 1);
        system.playSilence(1);
        mic.playSilence(30.0 - c.micFirst);
        system.playSilence(25);
        flush();
        // Chunk 0 ends 30 s after the microphone's first buffer, so chunk k still starts at k × 30 s.
        clock.advance(started + qint64((30.0 - heardAtStart) * 1000) - 1000 - clock.elapsedMs());
        processEvents();
        EXPECT_EQ(capture->chunkIndex(), 0);
        advanceSeconds(1);
        EXPECT_EQ(capture->chunkIndex(), 1);
        capture->stopCapture();
        processEvents();
        system.holdStarts(false);
        system.releaseStarts();

        const MonoBuffer mine = ChunkAudio::loadAsMono16k(AudioCaptureService::chunkPath(0, folder));
        EXPECT_NEAR(double(mine.frames()) / 16000, 30.0, 0.05);
        const QString sysPath = folder + QStringLiteral("/chunk_000_sys.wav");
        EXPECT_EQ(QFileInfo::exists(sysPath), c.systemComesUp);
        if (c.systemComesUp) {
            const MonoBuffer theirs = ChunkAudio::loadAsMono16k(sysPath);
            EXPECT_NEAR(double(theirs.frames()) / 16000, 30.0, 0.01);
            // Segments recognised in the mix of the two land on the side that spoke then.
            EXPECT_EQ(ChunkAudio::speakerByRMS(550, 1450, mine, theirs, 16000), QStringLiteral("Me"));
            EXPECT_EQ(ChunkAudio::speakerByRMS(3050, 3950, mine, theirs, 16000), QStringLiteral("Them"));
            EXPECT_LT(ChunkAudio::rmsInRange(theirs.samples.data(), theirs.frames(), 0, 2 * 16000), 1e-6f);
        }
    }
}

// The system audio's first samples go where the microphone's track has got to when they come,
// whatever the clock says meanwhile: a source that drops audio (an overrun, a stalled device)
// leaves the track shorter than the time that passed, and a track placed by the clock would then
// lie that much late against the other side for the whole recording.
TEST_F(AudioCaptureStart, TheSystemSideLinesUpWithWhatTheMicrophoneTrackHolds)
{
    struct Case {
        const char* name;
        double heard;           // seconds the microphone delivers after the start
        double lost;            // then seconds that pass with nothing from it
        std::optional<double> pausedFor; // or: paused for so long, the system audio's first samples coming halfway
        int chunk;              // the chunk the system audio's first samples go into
        double expectedLeadIn;  // where they lie in that chunk
    };
    const Case cases[] = {
        {"the microphone kept pace", 2.0, 0, std::nullopt, 0, 2.0},
        {"the microphone lost 1.6 s while the first samples were awaited", 0.4, 1.6, std::nullopt, 0, 0.4},
        {"paused while the first samples were awaited", 0.5, 0, 1.0, 0, 1.0},
        // The rotation at 30 s comes before the buffer of the half second up to it, which opens chunk 1.
        {"the first samples came after a rotation", 31.0, 0, std::nullopt, 1, 1.5},
    };
    const QString root = directory;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        directory = root + QStringLiteral("-%1").arg(++run);
        start();
        ASSERT_TRUE(capture->usingAudioTap());
        for (int ms = 0; ms < int(c.heard * 1000); ms += 500) {
            const int step = std::min(500, int(c.heard * 1000) - ms);
            clock.advance(step);
            processEvents();
            mic.playSilence(step / 1000.0);
            flush();
        }
        clock.advance(qint64(c.lost * 1000));
        double turnsAt = c.expectedLeadIn;
        if (c.pausedFor) {
            capture->pauseCapture();
            clock.advance(qint64(*c.pausedFor * 500));
            system.playSilence(*c.pausedFor / 2);
            clock.advance(qint64(*c.pausedFor * 500));
            ASSERT_TRUE(capture->resumeCapture());
            turnsAt += *c.pausedFor / 2;
        }
        // Then the two sides take turns of a second each, heard as they are said.
        for (int turn = 0; turn < 4; ++turn) {
            const bool mine = turn % 2 == 0;
            system.playTone(660, mine ? 0.0 : 0.3, 1);
            mic.playTone(440, mine ? 0.3 : 0.0, 1);
            flush();
            clock.advance(1000);
            processEvents();
        }
        capture->stopCapture();
        processEvents();

        const MonoBuffer mine = ChunkAudio::loadAsMono16k(micChunk(c.chunk));
        const MonoBuffer theirs = ChunkAudio::loadAsMono16k(sysChunk(c.chunk));
        for (int turn = 0; turn < 4; ++turn) {
            // Within a buffer of the microphone (85 ms): what it heard since its last buffer is
            // taken as on its way, up to that much.
            const auto from = qint64((turnsAt + turn) * 1000) + 100, to = qint64((turnsAt + turn + 1) * 1000) - 100;
            EXPECT_EQ(ChunkAudio::speakerByRMS(from, to, mine, theirs, 16000), turn % 2 == 0 ? QStringLiteral("Me") : QStringLiteral("Them"))
                << "turn " << turn << " at " << from << " ms";
        }
        // Nothing of the other side before its first samples.
        EXPECT_LT(ChunkAudio::rmsInRange(theirs.samples.data(), theirs.frames(), 0, qsizetype(turnsAt * 16000) - 1600), 1e-6f);
    }
}

namespace {
// Seconds into a chunk where its first loud sample lies; -1 when silent.
double onset(const MonoBuffer& b)
{
    for (qsizetype i = 0; i < b.frames(); ++i)
        if (std::abs(b.samples[size_t(i)]) > 0.05f)
            return double(i) / b.sampleRate;
    return -1.0;
}

// Both sides paced as a server's, and one click both heard: it lies at the same place in both
// first chunks once the recording stops.
class AudioCapturePlacement : public CaptureFixture {
protected:
    void startPaced()
    {
        mic.setPaced(true);
        system.setPaced(true);
        start();
    }
    void stopAndExpectTheClickInStep()
    {
        flush();
        capture->stopCapture();
        processEvents();
        mic.setPaced(false);
        system.setPaced(false);
        const double mine = onset(ChunkAudio::loadAsMono16k(micChunk(0)));
        const double theirs = onset(ChunkAudio::loadAsMono16k(sysChunk(0)));
        ASSERT_GT(mine, 0);
        ASSERT_GT(theirs, 0);
        EXPECT_NEAR(theirs, mine, 0.002);
    }
};
} // namespace

// A server hands each side what it heard in blocks, a delivery's end heard as it comes. The
// system audio's stream opens after the microphone's, and its first delivery may come as a short
// packet with the rest of the block right behind it, nothing saying more follows: its first samples
// were heard a whole delivery ago, not a packet ago, and lie there against the microphone.
TEST_F(AudioCapturePlacement, TheSystemSidesFirstSamplesLieWhereTheyWereHeardHoweverTheServerSplitsItsFirstDelivery)
{
    struct Row {
        const char* name;
        std::vector<double> firstDelivery; // seconds, each a packet handed on at once
    };
    const Row rows[] = {
        {"one block of 100 ms", {0.1}},
        {"a packet of 20 ms, then the rest of the block", {0.02, 0.08}},
        {"three packets", {0.02, 0.0005, 0.0795}},
    };
    const QString root = directory;
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        directory = root + QStringLiteral("-split-%1").arg(++run);
        startPaced();
        // The microphone's side alone for 400 ms, in blocks of 100 ms.
        for (int i = 0; i < 4; ++i) {
            clock.advance(100);
            processEvents();
            mic.playSilence(0.1);
        }
        // Then the system audio's first delivery, heard since 400 ms, beside the microphone's block.
        clock.advance(100);
        processEvents();
        for (const double packet : row.firstDelivery)
            system.playSilence(packet);
        mic.playSilence(0.1);
        // Both hear one click in the same block, then silence.
        for (int i = 0; i < 6; ++i) {
            clock.advance(100);
            processEvents();
            if (i == 1) {
                system.playTone(1000, 0.5, 0.1);
                mic.playTone(1000, 0.5, 0.1);
            } else {
                system.playSilence(0.1);
                mic.playSilence(0.1);
            }
        }
        stopAndExpectTheClickInStep();
    }
}

// Both sides move to other devices at once (the output and the input went away). The microphone's
// new device hands over again 40 ms it heard before the switch, the system audio's lost 30 ms in
// it, and only each server's count tells, once its answers have agreed for 1.5 s. A click both
// heard right after the switch lies at the same place in both: each side's cost goes in where the
// move was, not where its count settled. A pause before the counts have spoken writes what the
// microphone handed over since as it stands: nothing of it is lost.
TEST_F(AudioCapturePlacement, AClickRightAfterBothSidesMovedLiesAtTheSamePlaceInBoth)
{
    const QString root = directory;
    for (const bool pausedBeforeItSettles : {false, true}) {
        SCOPED_TRACE(pausedBeforeItSettles ? "paused before the counts settle" : "the counts settle");
        directory = root + (pausedBeforeItSettles ? QStringLiteral("-paused") : QStringLiteral("-settled"));
        mic.setCounted(true);
        system.setCounted(true);
        startPaced();
        qint64 micFrames = 0;
        const auto block = [&](double mine, double theirs, bool click) {
            clock.advance(100);
            processEvents();
            micFrames += click ? mic.playTone(1000, 0.5, mine) : mic.playSilence(mine);
            click ? system.playTone(1000, 0.5, theirs) : system.playSilence(theirs);
        };
        for (int i = 0; i < 10; ++i)
            block(0.1, 0.1, false);
        mic.moveToAnotherDevice();
        system.moveToAnotherDevice();
        block(0.14, 0.07, false);
        block(0.1, 0.1, true);
        if (pausedBeforeItSettles) {
            flush();
            capture->pauseCapture();
            clock.advance(500);
            processEvents();
            ASSERT_TRUE(capture->resumeCapture());
        }
        for (int i = 0; i < 20; ++i)
            block(0.1, 0.1, false);
        mic.setCounted(false);
        system.setCounted(false);
        if (!pausedBeforeItSettles) {
            stopAndExpectTheClickInStep();
            continue;
        }
        flush();
        capture->stopCapture();
        processEvents();
        mic.setPaced(false);
        system.setPaced(false);
        const MonoBuffer mine = ChunkAudio::loadAsMono16k(micChunk(0));
        EXPECT_GT(onset(mine), 0) << "the click the microphone handed over before the pause";
        EXPECT_GE(double(mine.frames()) / 16000 + 0.001, double(micFrames) / mic.format().sampleRate + 0.5)
            << "what it handed over, and the pause as silence";
    }
}

// A side's first deliveries may come late, each a block after it was heard, until its server
// catches up and hands on at once what it held: only then do they tell when the track began. The
// system audio was placed by then; it follows the microphone's track all the same, and a click both
// sides heard afterwards lies at the same place in both.
TEST_F(AudioCapturePlacement, TheSystemAudioFollowsTheMicrophoneWhenEitherSidesDeliveriesLaterTellItWasHeardSooner)
{
    struct Row {
        const char* name;
        bool micLate;    // the microphone's deliveries come 80 ms late until 1.1 s, else the system audio's
    };
    const Row rows[] = {{"the microphone's first deliveries came late", true}, {"the system audio's first deliveries came late", false}};
    const QString root = directory;
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        directory = root + QStringLiteral("-late-%1").arg(++run);
        startPaced();
        // A block every 100 ms; the late side catches up at 1.1 s with 180 ms at once. The system
        // audio opens at 0.5 s. Both hear a click in the block up to 1.5 s.
        for (int t = 100; t <= 1700; t += 100) {
            clock.advance(100);
            processEvents();
            const auto block = [&](bool late) { return late && t == 1100 ? 0.18 : 0.1; };
            if (t == 1500) {
                system.playTone(1000, 0.5, 0.1);
                mic.playTone(1000, 0.5, 0.1);
                continue;
            }
            if (t >= 500)
                system.playSilence(block(!row.micLate));
            mic.playSilence(block(row.micLate));
        }
        stopAndExpectTheClickInStep();
    }
}

using AudioCaptureChunks = CaptureFixture;

TEST_F(AudioCaptureChunks, FourHoursOfRotationsWarnThenStopWithEveryChunkReportedInOrder)
{
    keepNoAudioNotices = false; // the clock moves on without audio
    start();
    for (int chunk = 0; chunk <= 480; ++chunk) {
        playBoth(0.2);
        clock.advance(30000);
        processEvents();
    }
    EXPECT_FALSE(capture->isRecording());
    EXPECT_EQ(meetingStops, 1);

    const auto events = delegate.all();
    ASSERT_EQ(events.size(), size_t(1 + 481 + 1));
    EXPECT_EQ(events.front().kind, QStringLiteral("start"));
    for (int i = 0; i <= 480; ++i) {
        EXPECT_EQ(events[size_t(1 + i)].kind, QStringLiteral("chunk"));
        EXPECT_EQ(events[size_t(1 + i)].index, i);
        EXPECT_EQ(events[size_t(1 + i)].path, micChunk(i));
    }
    EXPECT_EQ(events.back().kind, QStringLiteral("stop"));
    EXPECT_EQ(events.back().index, 481);
    EXPECT_EQ(events.back().path, directory);

    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, QStringLiteral("Long recording"));
    EXPECT_EQ(shown[0].body, QStringLiteral("Recording will auto-stop in ~60 minutes."));
    EXPECT_EQ(shown[0].iconColor, NoticeColor::systemYellow);
    EXPECT_EQ(shown[1].body, QStringLiteral("Recording will auto-stop in ~30 minutes."));
    EXPECT_EQ(shown[2].title, QStringLiteral("Recording auto-stopped"));
    EXPECT_EQ(shown[2].body, QStringLiteral("Maximum recording duration (4 hours) reached. Your audio will be transcribed now."));
    EXPECT_EQ(shown[2].icon, QStringLiteral("clock.badge.exclamationmark"));
    EXPECT_EQ(shown[2].autoDismissSeconds, 15);

    EXPECT_TRUE(QFileInfo::exists(micChunk(480)));
    EXPECT_TRUE(QFileInfo::exists(sysChunk(480)));
    EXPECT_FALSE(QFileInfo::exists(micChunk(481)));
    EXPECT_EQ(AudioFileReader::readInfo(micChunk(123)).format, (AudioFormat{16000, 1}));
    EXPECT_EQ(AudioFileReader::readInfo(sysChunk(123)).format, (AudioFormat{48000, 2}));
}

TEST_F(AudioCaptureChunks, ChunksHoldThirtySecondsOfEachSideAtTheirFormats)
{
    start();
    for (int second = 0; second < 30; ++second) {
        playBoth(1.0);
        clock.advance(1000);
        processEvents();
    }
    playBoth(5.0);
    capture->stopCapture();
    const auto mic0 = AudioFileReader::readAll(micChunk(0));
    const auto sys0 = AudioFileReader::readAll(sysChunk(0));
    EXPECT_EQ(mic0.format, (AudioFormat{16000, 1}));
    EXPECT_EQ(sys0.format, (AudioFormat{48000, 2}));
    EXPECT_NEAR(mic0.durationSeconds(), 30.0, 0.05);
    EXPECT_NEAR(sys0.durationSeconds(), 30.0, 1e-9);
    // The stop flushes what the resampler held: every second played is on disk.
    EXPECT_NEAR(mic0.durationSeconds() + AudioFileReader::readInfo(micChunk(1)).durationSeconds(), 35.0, 1.0 / 16000);
    EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(1)).durationSeconds(), 5.0, 1e-9);
}

// Taking a stream down takes a while on a busy machine, and the system audio's goes on delivering
// meanwhile: that comes after the stop, and both sides of the last chunk end where the stop found
// them, whichever stream is taken down first.
TEST_F(AudioCaptureChunks, BothSidesOfTheLastChunkEndWhereTheStopFoundThem)
{
    start();
    playBoth(2.0);
    const int micStops = mic.stopCalls(), systemStops = system.stopCalls();
    mic.holdStops(true);
    system.holdStops(true);
    std::thread lateStreams([&] {
        while (mic.stopCalls() == micStops && system.stopCalls() == systemStops)
            std::this_thread::yield();
        system.playTone(660, 0.3, 1.0);
        mic.playTone(440, 0.3, 1.0);
        mic.releaseStops();
        system.releaseStops();
    });
    capture->stopCapture();
    lateStreams.join();
    EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(0)).durationSeconds(), 2.0, 1e-9);
    EXPECT_NEAR(AudioFileReader::readInfo(micChunk(0)).durationSeconds(), 2.0, 1.0 / 16000);
}

// A sound server hands on whatever it holds, down to a frame or two at a time between the blocks of
// a low-latency player. Every frame is recorded: a track that dropped the short packets would hold
// less than the time it covers and drift ever further behind the other side.
TEST_F(AudioCaptureChunks, PacketsOfAFrameOrTwoAreRecordedInFull)
{
    struct Case {
        const char* name;
        std::vector<qint64> packets;
    };
    const Case cases[] = {
        {"one frame at a time", {1}},
        {"two frames at a time", {2}},
        {"a frame or two, and empty buffers, between 10 ms packets", {480, 1, 0, 479, 2, 0, 478}},
    };
    // 30 s of silence with a 20 ms mark at 28 s.
    const AudioFormat format = mic.format();
    std::vector<float> heard = AudioSignal::silence(format, 30);
    const std::vector<float> mark = AudioSignal::tone(format, 1000, 0.5, 0.02);
    std::copy(mark.begin(), mark.end(), heard.begin() + qint64(28 * format.sampleRate));
    const QString root = directory;
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        directory = root + QStringLiteral("-%1").arg(++run);
        mic.setPacketFrames(c.packets);
        start();
        // Heard half a second at a time; stopped before the rotation, so the stop's flush keeps
        // what the resampler still holds in this chunk.
        const qint64 step = qint64(format.sampleRate / 2);
        for (qint64 at = 0; at < qint64(heard.size()); at += step) {
            if (at > 0)
                clock.advance(500);
            processEvents();
            ASSERT_EQ(mic.play(std::vector<float>(heard.begin() + at, heard.begin() + at + step)), step);
        }
        flush();
        EXPECT_EQ(capture->chunkIndex(), 0);
        capture->stopCapture();

        const AudioFileContents chunk = AudioFileReader::readAll(micChunk(0));
        EXPECT_EQ(chunk.frameCount, 30 * 16000);
        const auto loud = std::find_if(chunk.samples.begin(), chunk.samples.end(), [](float v) { return std::abs(v) > 0.25f; });
        const double markAt = loud == chunk.samples.end() ? -1.0 : double(loud - chunk.samples.begin()) / 16000;
        EXPECT_NEAR(markAt, 28.0, 0.001) << "the mark, in seconds into the chunk (-1: missing)";
    }
}

// Recorded speech is the user's alone, whatever the umask: the usual 022 made it readable by all.
TEST_F(AudioCaptureChunks, TheChunkFolderAndItsFilesArePrivateToTheUser)
{
    ScopedUmask usual(022);
    start();
    playBoth(1.0);
    clock.advance(30000);
    processEvents();
    playBoth(1.0);
    capture->stopCapture();
    EXPECT_EQ(fileMode(directory), 0700);
    for (const QString& chunk : {micChunk(0), sysChunk(0), micChunk(1), sysChunk(1)})
        EXPECT_EQ(fileMode(chunk), 0600) << chunk.toStdString();
}

TEST_F(AudioCaptureChunks, TheLastChunkIsReportedOnlyWhenItHoldsAudio)
{
    start();
    // Nothing heard before the stop.
    flush();
    capture->stopCapture();
    EXPECT_EQ(QFileInfo(micChunk(0)).size(), 44);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "stop"}));

    delegate.clear();
    directory += QStringLiteral("-2");
    start();
    // Three frames at 48 kHz make one frame at 16 kHz: the smallest chunk with audio.
    mic.play({0.5f, 0.5f, 0.5f});
    flush();
    capture->stopCapture();
    EXPECT_EQ(QFileInfo(micChunk(0)).size(), 46);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "chunk", "stop"}));
    EXPECT_EQ(delegate.of(QStringLiteral("chunk")).front().index, 0);
}

TEST_F(AudioCaptureChunks, AFullDiskAtARotationFailsThenStopsThroughTheMeetingLibrary)
{
    start();
    playBoth(1);
    advanceSeconds(30);
    playBoth(1);
    freeSpace = 524287999;
    advanceSeconds(30);
    EXPECT_FALSE(capture->isRecording());
    EXPECT_EQ(meetingStops, 1);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "chunk", "fail", "chunk", "stop"}));
    EXPECT_EQ(delegate.of(QStringLiteral("fail")).front().error,
              QStringLiteral("Almost out of storage (499 MB remaining). Recording stopped. Free up space and try again."));
    EXPECT_EQ(delegate.of(QStringLiteral("chunk")).back().index, 1);
    EXPECT_FALSE(QFileInfo::exists(micChunk(2)));
}

// A rotation held up on a busy machine (its timer runs late) closes both sides' chunk where it
// finds them and says how late that was; the edge after it stays on the beat, so chunk k still
// begins k × 30 s into the recording.
TEST_F(AudioCaptureChunks, ARotationThatRunsLateSaysHowLateAndTheNextKeepsTheBeat)
{
    start();
    // A tenth of a second at a time: the late edge falls between what was played before and after.
    const auto playTenths = [&](int tenths) {
        for (int i = 0; i < tenths; ++i) {
            playBoth(0.1);
            clock.advance(100);
            processEvents();
        }
    };
    clock.runTimersLate(600);
    playTenths(310);
    clock.runTimersLate(0);
    EXPECT_EQ(capture->chunkIndex(), 1);
    EXPECT_EQ(capture->lastChunkClosedLateMs(), 600);
    playTenths(290);
    EXPECT_EQ(capture->chunkIndex(), 2);
    EXPECT_EQ(capture->lastChunkClosedLateMs(), 0);
    capture->stopCapture();
    EXPECT_NEAR(AudioFileReader::readInfo(micChunk(0)).durationSeconds(), 30.6, 0.05);
    EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(0)).durationSeconds(), 30.6, 1e-3);
    EXPECT_NEAR(AudioFileReader::readInfo(micChunk(1)).durationSeconds(), 29.4, 0.05);
    EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(1)).durationSeconds(), 29.4, 1e-3);
}

TEST_F(AudioCaptureChunks, PauseAndResumeKeepTheRotationBeat)
{
    start();
    advanceSeconds(20);
    capture->pauseCapture();
    EXPECT_EQ(levels.lastPowerLevel(), -30.0f);
    EXPECT_EQ(levels.lastSystemPowerLevel(), -30.0f);
    EXPECT_EQ(mic.playTone(440, 0.3, 1), 0); // the paused engine takes nothing
    // The system audio goes on recording, so its chunks still turn every 30 s.
    advanceSeconds(10);
    EXPECT_EQ(capture->chunkIndex(), 1);
    ASSERT_TRUE(capture->resumeCapture());
    advanceSeconds(29);
    EXPECT_EQ(capture->chunkIndex(), 1);
    advanceSeconds(1);
    EXPECT_EQ(capture->chunkIndex(), 2);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "pause", "chunk", "resume", "chunk"}));
    // Pause and resume in the wrong state do nothing.
    EXPECT_TRUE(capture->resumeCapture());
    capture->stopCapture();
    capture->pauseCapture();
    EXPECT_FALSE(capture->resumeCapture());
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "pause", "chunk", "resume", "chunk", "stop"}));
}

// Both sides play all along; the paused stretch must come out as silence on the microphone's side,
// at the same place as in the system audio, in every chunk the pause touches, also when a quit
// (the reset at termination, then the process's end stopping the system audio) ends the recording.
TEST_F(AudioCaptureChunks, APausedStretchIsSilenceOnTheMicrophoneSideInStepWithTheSystemAudio)
{
    struct Case {
        const char* name;
        int pauseAt;
        std::optional<int> resumeAt; // none: ended while paused
        int stopAt;
        bool quit = false;
    };
    const Case cases[] = {
        {"within a chunk", 8, 15, 20},
        {"across a rotation", 25, 37, 45},
        {"across two rotations", 20, 75, 80},
        {"until the stop", 22, std::nullopt, 40},
        {"until a quit", 22, std::nullopt, 40, true},
        {"until a quit in the first chunk", 5, std::nullopt, 12, true},
    };
    const QString root = directory;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        directory = root + QStringLiteral("-%1").arg(++run);
        start();
        for (int second = 0; second < c.stopAt; ++second) {
            if (second == c.pauseAt)
                capture->pauseCapture();
            if (c.resumeAt && second == *c.resumeAt) {
                ASSERT_TRUE(capture->resumeCapture());
            }
            system.playTone(660, 0.3, 1);
            mic.playTone(440, 0.3, 1);
            flush();
            advanceSeconds(1);
        }
        if (c.quit) {
            capture->reset();
            tap->stopCapture();
        } else {
            capture->stopCapture();
        }

        const int chunks = (c.stopAt + 29) / 30;
        ASSERT_FALSE(QFileInfo::exists(micChunk(chunks)));
        std::vector<float> micTrack;
        for (int k = 0; k < chunks; ++k) {
            const double micSeconds = AudioFileReader::readInfo(micChunk(k)).durationSeconds();
            const double sysSeconds = AudioFileReader::readInfo(sysChunk(k)).durationSeconds();
            EXPECT_NEAR(sysSeconds, std::min(30, c.stopAt - 30 * k), 0.001) << "chunk " << k;
            // Give or take the few milliseconds the resampler holds across a rotation.
            EXPECT_NEAR(micSeconds, sysSeconds, 0.05) << "chunk " << k;
            const MonoBuffer part = ChunkAudio::loadAsMono16k(micChunk(k));
            micTrack.insert(micTrack.end(), part.samples.begin(), part.samples.end());
        }
        const int resumeAt = c.resumeAt.value_or(c.stopAt);
        for (int second = 0; second < c.stopAt; ++second) {
            const bool paused = second >= c.pauseAt && second < resumeAt;
            const auto from = qsizetype(second * 16000 + 800), to = qsizetype((second + 1) * 16000 - 800);
            const float level = ChunkAudio::rmsInRange(micTrack.data(), qsizetype(micTrack.size()), from, to);
            if (paused) {
                EXPECT_LT(level, 0.001f) << "second " << second;
            } else {
                EXPECT_GT(level, 0.1f) << "second " << second;
            }
        }
    }
}

TEST_F(AudioCaptureChunks, SystemAudioKeepsWritingWhileTheMicrophoneIsPaused)
{
    start();
    capture->pauseCapture();
    system.playTone(660, 0.3, 2);
    flush();
    capture->stopCapture();
    EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(0)).durationSeconds(), 2.0, 0.001);
}

TEST_F(AudioCaptureChunks, EachSideMetersItsBuffers)
{
    start();
    mic.playTone(440, 1.0, 0.1);
    EXPECT_NEAR(levels.lastPowerLevel(), -3.01, 0.05);
    mic.playSilence(0.1);
    EXPECT_EQ(levels.lastPowerLevel(), -160.0f);
    system.playTone(660, 0.1, 0.1);
    EXPECT_NEAR(levels.lastSystemPowerLevel(), -23.01, 0.05);
    system.playSilence(0.1);
    EXPECT_EQ(levels.lastSystemPowerLevel(), -160.0f);
}

using CaptureMends = CaptureFixture;

TEST_F(CaptureMends, WriteErrorsAreReportedOnceAWhileAndTheRecordingGoesOn)
{
    start();
    // Files may not grow past 64 KiB now: every later write fails.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    RecordingCoordinator coordinator(clock, nullptr, {}, {});
    coordinator.setIsRecording(true);
    delegate.onFail = [&](const AppError& e) { coordinator.noteCaptureFailure(e.description(), capture->isRecording()); };
    for (int i = 0; i < 10; ++i) {
        mic.playTone(440, 0.3, 1);
        flush();
        clock.advance(1000);
        processEvents();
    }
    EXPECT_EQ(delegate.of(QStringLiteral("fail")).size(), 1u);
    EXPECT_TRUE(capture->isRecording());
    EXPECT_TRUE(coordinator.isRecording());
    EXPECT_TRUE(coordinator.lastError().has_value());
    // After the quiet interval the next failure is reported again.
    advanceSeconds(25);
    mic.playTone(440, 0.3, 3);
    flush();
    processEvents();
    EXPECT_EQ(delegate.of(QStringLiteral("fail")).size(), 2u);
    limit.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(CaptureMends, AFailedRotationKeepsTheChunkOpenAndTriesAgain)
{
    start();
    playBoth(1);
    // Something already occupies the next chunk's name.
    ASSERT_TRUE(QDir().mkpath(micChunk(1)));
    advanceSeconds(30);
    EXPECT_EQ(capture->chunkIndex(), 0);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "fail"}));
    playBoth(1);
    EXPECT_FALSE(QFileInfo::exists(sysChunk(1)));
    // All but the few milliseconds the resampler holds until the chunk is closed.
    EXPECT_NEAR(AudioFileReader::readInfo(micChunk(0)).durationSeconds(), 2.0, 0.02);
    EXPECT_NEAR(AudioFileReader::readInfo(sysChunk(0)).durationSeconds(), 2.0, 0.001);

    ASSERT_TRUE(QDir().rmdir(micChunk(1)));
    advanceSeconds(30);
    EXPECT_EQ(capture->chunkIndex(), 1);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "fail", "chunk"}));
    EXPECT_EQ(delegate.of(QStringLiteral("chunk")).front().index, 0);
    EXPECT_TRUE(QFileInfo::exists(sysChunk(1)));
}

TEST_F(CaptureMends, AFailedPauseOrResumeLeavesTheStatePausedWithTheErrorUntilOneWorks)
{
    const QString serverSilent = QStringLiteral("Could not connect: the sound server (fake) did not answer within 5 s");
    struct Case {
        const char* name;
        bool pausedBefore; // the toggle that fails is a resume
        std::function<void()> fail;
        QString error;
        bool serverUnreachable;
    };
    const Case cases[] = {
        {"a resume the microphone refuses", true, [this] { mic.failNextStarts(1, QStringLiteral("Input went away")); },
         QStringLiteral("Input went away"), false},
        {"a resume the server does not answer", true, [this] { mic.setServerUnreachable(true); }, serverSilent, true},
        // The microphone is held all the same; the server's silence is told at once.
        {"a pause the server does not answer", false, [this] { mic.setServerUnreachable(true); }, serverSilent, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCoordinator coordinator(
            clock, &monitor, [this] { capture->pauseCapture(); }, [this] { return capture->resumeCapture(); });
        std::optional<bool> unreachable;
        delegate.onFail = [&](const AppError& e) {
            const auto* platform = dynamic_cast<const AudioPlatformError*>(&e);
            unreachable = platform && platform->isServerUnreachable();
            coordinator.noteCaptureFailure(e.description(), capture->isRecording());
        };
        directory = QDir(makeTempDir(QStringLiteral("audio"))).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        start();
        delegate.clear();
        coordinator.setIsRecording(true);
        if (c.pausedBefore)
            coordinator.togglePause();
        c.fail();
        coordinator.togglePause();
        processEvents();
        EXPECT_TRUE(coordinator.isPaused());
        EXPECT_TRUE(capture->isPaused());
        EXPECT_TRUE(coordinator.isRecording());
        EXPECT_TRUE(capture->isRecording());
        EXPECT_EQ(coordinator.lastError(), c.error);
        EXPECT_EQ(unreachable, c.serverUnreachable);

        mic.setServerUnreachable(false);
        coordinator.togglePause();
        processEvents();
        EXPECT_FALSE(coordinator.isPaused());
        EXPECT_FALSE(capture->isPaused());
        EXPECT_EQ(coordinator.lastError(), std::nullopt);
        EXPECT_EQ(delegate.kinds(), (QStringList{"pause", "fail", "resume"}));
        delegate.onFail = nullptr;
        capture->stopCapture();
        processEvents();
    }
}

TEST_F(CaptureMends, AudibleSecondsCoverTheWholeRecordingAcrossPauses)
{
    start();
    for (int i = 0; i < 10; ++i) {
        mic.playTone(440, 0.3, 1);
        advanceSeconds(1);
    }
    capture->pauseCapture();
    coordinatorPaused = true;
    advanceSeconds(5);
    capture->resumeCapture();
    coordinatorPaused = false;
    processEvents();
    for (int i = 0; i < 5; ++i) {
        mic.playTone(440, 0.3, 1);
        advanceSeconds(1);
    }
    capture->stopCapture();
    EXPECT_EQ(monitor.activeAudioSeconds(), 15);
    // A new recording counts from zero.
    directory += QStringLiteral("-2");
    start();
    EXPECT_EQ(monitor.activeAudioSeconds(), 0);
}

TEST_F(CaptureMends, TheMainThreadNeverWaitsForAMicrophoneThatIsSlowToStart)
{
    // The sound server takes its time to deliver the microphone's first buffer.
    mic.holdStarts(true);
    std::thread starter([&] { capture->startCapture(meeting, directory); });
    while (mic.startsWaiting() == 0)
        std::this_thread::yield();
    // Each of these returns while the start still waits (before, each waited for it).
    EXPECT_TRUE(capture->isRecording());
    EXPECT_FALSE(capture->isPaused());
    EXPECT_EQ(capture->chunkIndex(), 0);
    mic.fireConfigurationChange();
    processEvents();
    capture->pauseCapture();
    capture->stopCapture();
    EXPECT_FALSE(capture->isRecording());
    EXPECT_EQ(mic.startsWaiting(), 1);

    // The stop is honoured once the start returns: nothing reported, nothing kept, all stopped.
    mic.releaseStarts();
    starter.join();
    processEvents();
    EXPECT_TRUE(delegate.all().empty());
    EXPECT_FALSE(QFileInfo::exists(directory));
    EXPECT_EQ(system.startCalls(), 0);
    EXPECT_EQ(mic.playTone(440, 0.3, 1), 0);
    EXPECT_EQ(clock.pendingTimers(), 0);

    // The next recording starts as usual.
    start();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_EQ(delegate.kinds(), QStringList{QStringLiteral("start")});
}

TEST_F(CaptureMends, ASystemStreamThatDiesWhileItStartsLeavesAMicrophoneOnlyRecording)
{
    system.setEndDuringStart(QStringLiteral("Stream was killed"));
    start();
    EXPECT_TRUE(capture->isRecording());
    EXPECT_FALSE(capture->usingAudioTap());
    EXPECT_FALSE(tap->isRunning());
    playBoth(1);
    advanceSeconds(30);
    playBoth(1);
    capture->stopCapture();
    EXPECT_EQ(QDir(directory).entryList(QDir::Files), (QStringList{"chunk_000.wav", "chunk_001.wav"}));
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "chunk", "chunk", "stop"}));

    // A stream that lives through its start is used again.
    system.setEndDuringStart(std::nullopt);
    directory += QStringLiteral("-2");
    start();
    EXPECT_TRUE(capture->usingAudioTap());
}

TEST_F(CaptureMends, TheFourHourLimitAndItsWarningsHoldWhenNoNewChunkCanBeCreated)
{
    keepNoAudioNotices = false; // the clock moves on without audio
    start();
    playBoth(1);
    // From the first rotation on, the next chunk's file cannot be created (as in a folder that
    // became read-only; a folder in its place fails for every user, root included).
    ASSERT_TRUE(QDir().mkpath(micChunk(1)));
    QFile(directory).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    for (int rotation = 0; rotation <= 480 && capture->isRecording(); ++rotation) {
        clock.advance(30000);
        processEvents();
    }
    QFile(directory).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(capture->chunkIndex(), 0);
    EXPECT_FALSE(capture->isRecording());
    EXPECT_EQ(meetingStops, 1);
    EXPECT_EQ(noticeTitles(), (QStringList{"Long recording", "Long recording", "Recording auto-stopped"}));
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].body, QStringLiteral("Recording will auto-stop in ~60 minutes."));
    EXPECT_EQ(shown[1].body, QStringLiteral("Recording will auto-stop in ~30 minutes."));
    // The same rotation as when every chunk is created: the one finishing the 481st period.
    EXPECT_EQ(delegate.of(QStringLiteral("fail")).size(), 480u);
}

TEST_F(CaptureMends, PausedTimeDoesNotCountTowardsTheLimit)
{
    keepNoAudioNotices = false; // the clock moves on without audio
    start();
    advanceSeconds(30 * 360);
    EXPECT_TRUE(noticeTitles().isEmpty());
    capture->pauseCapture();
    advanceSeconds(3600);
    capture->resumeCapture();
    advanceSeconds(30);
    // The first warning comes when chunk 360 is finished, an hour of pause later.
    EXPECT_EQ(noticeTitles(), QStringList{QStringLiteral("Long recording")});
    EXPECT_TRUE(capture->isRecording());
}

TEST_F(CaptureMends, FreeSpaceIsMeasuredWhereTheChunksAreWritten)
{
    start();
    freeSpace = 524287999;
    advanceSeconds(30);
    EXPECT_FALSE(capture->isRecording());
    {
        std::lock_guard lock(probedMutex);
        EXPECT_EQ(probedFolders, (QStringList{directory, directory}));
    }
    // The real probe answers for a folder that does not exist yet with its parent's volume.
    const QString parent = makeTempDir(QStringLiteral("volume"));
    const auto here = AudioCaptureService::freeDiskSpace(parent + QStringLiteral("/not/yet/made"));
    ASSERT_TRUE(here.has_value());
    EXPECT_NEAR(double(*here), double(QStorageInfo(parent).bytesAvailable()), 64.0 * 1048576);
    EXPECT_EQ(QStorageInfo(parent).rootPath(), QStorageInfo(parent + QStringLiteral("/..")).rootPath());
}

TEST_F(CaptureMends, AChunkWriteThatFindsTheDiskFullEndsTheRecordingThroughTheMeetingLibrary)
{
    // The next chunk lands on a device that is always full: its write fails with ENOSPC.
    start();
    playBoth(1);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), micChunk(1)));
    freeSpace = qint64(12) * 1048576;
    advanceSeconds(30);
    processEvents();
    EXPECT_FALSE(capture->isRecording());
    EXPECT_EQ(meetingStops, 1);
    EXPECT_EQ(delegate.kinds(), (QStringList{"start", "fail", "chunk", "stop"}));
    EXPECT_EQ(delegate.of(QStringLiteral("fail")).front().error,
              QStringLiteral("Almost out of storage (12 MB remaining). Recording stopped. Free up space and try again."));
    // What was recorded before is kept and reported.
    EXPECT_EQ(delegate.of(QStringLiteral("chunk")).front().index, 0);
    EXPECT_NEAR(AudioFileReader::readInfo(micChunk(0)).durationSeconds(), 1.0, 0.01);
}
