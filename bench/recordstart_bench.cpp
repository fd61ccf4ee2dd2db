// How long Record takes, on the sound server of the environment (run it under the private
// PulseAudio of scripts/services.sh): the time from the start request to "Recording started" (the
// recording state's isRecording), beside the time the pieces take on their own from the same
// sources: the microphone stream's and the system-audio stream's start and first samples, and
// `parec`'s first samples from the default sink's monitor. Random gaps of 0-2.5 s come between the
// runs, so each start meets the sinks at another point of their render cycle.
//
//   recordstart_bench [--runs N] [--seed S]
#include "LiveMeetingRig.h"
#include "core/common/TaskPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>

using namespace kelvara;

namespace {

// Keeps the main thread's events running for about ms milliseconds, sleeping 1 ms between passes;
// the do-while always runs at least one pass, even for a gap of 0.
void spinFor(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (timer.elapsed() < ms);
}

// Runs the main thread's events until done() holds or limitMs pass; the elapsed ms, or -1.
double spinUntil(const std::function<bool()>& done, qint64 limitMs, const QElapsedTimer& since)
{
    // The condition is tested before the limit, so a condition already met returns its time even
    // past limitMs; times count from the caller's since, not from this call.
    while (!done()) {
        if (since.elapsed() > limitMs)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return double(since.nsecsElapsed()) / 1e6;
}

// Nearest rank after rounding: for 12 runs and p 0.5 the index is size_t(0.5 * 11 + 0.5) = 6, the
// seventh smallest; an empty list gives -1, which print shows as is.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[size_t(p * double(values.size() - 1) + 0.5)];
}

// One figure per run; negative times, the -1 of a stream or parec that gave nothing, are counted
// as failed instead of entering the statistics.
struct Figures {
    std::vector<double> values;
    int failed = 0;
    void add(double ms)
    {
        if (ms < 0)
            ++failed;
        else
            values.push_back(ms);
    }
    void print(const char* label) const
    {
        std::printf("%-52s p50 %7.0f ms   max %7.0f ms   min %7.0f ms", label, percentile(values, 0.5),
                    values.empty() ? -1.0 : *std::max_element(values.begin(), values.end()),
                    values.empty() ? -1.0 : *std::min_element(values.begin(), values.end()));
        if (failed)
            std::printf("   (%d without samples)", failed);
        std::printf("\n");
    }
};

// From the start of a stream to its return, and to its first samples.
struct StreamTimes {
    double startMs = -1;
    double firstSamplesMs = -1;
};

StreamTimes timeSystemStream()
{
    // Times run from before the stream is made, so startMs includes its creation; the 5 s wait for
    // samples is measured from the same point.
    std::atomic<qint64> firstNs{-1};
    QElapsedTimer since;
    since.start();
    auto stream = AudioPlatform::makeSystemAudioStream();
    StreamTimes times;
    try {
        stream->start(
            [&](const AudioBuffer&) {
                qint64 none = -1;
                // Only the first buffer's time is kept: later buffers find firstNs no longer -1
                // and leave it.
                firstNs.compare_exchange_strong(none, since.nsecsElapsed());
            },
            [](const AudioPlatformError&) {});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "system audio stream: %s\n", e.what());
        // A failed start leaves both times at -1, so the run counts as failed in both the start
        // and the first-samples figures.
        return times;
    }
    times.startMs = double(since.nsecsElapsed()) / 1e6;
    // Polls without handling events, every 200 µs, until a buffer arrives or 5 s have passed; none
    // within that time leaves firstSamplesMs at -1.
    while (firstNs.load() < 0 && since.elapsed() < 5000)
        QThread::usleep(200);
    stream->stop();
    times.firstSamplesMs = firstNs.load() < 0 ? -1 : double(firstNs.load()) / 1e6;
    return times;
}

StreamTimes timeMicrophoneEngine()
{
    std::atomic<qint64> firstNs{-1};
    QElapsedTimer since;
    since.start();
    auto engine = AudioPlatform::makeInputEngine();
    // The tap is installed before start, so the first buffer the engine delivers is already seen.
    engine->installTap(AudioCaptureService::tapBufferFrames, [&](const AudioBuffer&) {
        qint64 none = -1;
        firstNs.compare_exchange_strong(none, since.nsecsElapsed());
    });
    StreamTimes times;
    try {
        engine->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "microphone: %s\n", e.what());
        return times;
    }
    times.startMs = double(since.nsecsElapsed()) / 1e6;
    while (firstNs.load() < 0 && since.elapsed() < 5000)
        QThread::usleep(200);
    // The tap's lambda refers to this function's locals by reference, so it is removed before they
    // go away.
    engine->removeTap();
    engine->stop();
    times.firstSamplesMs = firstNs.load() < 0 ? -1 : double(firstNs.load()) / 1e6;
    return times;
}

// parec's first bytes from the monitor, in the format the capture asks for; extra: more options.
double timeParec(const QString& monitor, const QStringList& extra)
{
    QProcess parec;
    QElapsedTimer since;
    since.start();
    // Raw 32-bit float, 48 kHz stereo; extra options are appended after these.
    parec.start(QStringLiteral("parec"), QStringList{QStringLiteral("--device=") + monitor, QStringLiteral("--raw"),
                                                     QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                                     QStringLiteral("--channels=2")}
                                             + extra);
    if (!parec.waitForStarted(5000))
        return -1;
    double ms = -1;
    while (since.elapsed() < 5000) {
        // bytesAvailable catches data that arrived before this call; each wait lasts at most 50
        // ms, so the 5 s limit is checked often.
        if (parec.waitForReadyRead(50) || parec.bytesAvailable() > 0) {
            ms = double(since.nsecsElapsed()) / 1e6;
            break;
        }
        // parec that exits without output, such as for a device it cannot open, ends the wait
        // early with -1.
        if (parec.state() == QProcess::NotRunning)
            break;
    }
    // The process is killed and reaped either way, so no parec is left reading the monitor into
    // the next measurement.
    parec.kill();
    parec.waitForFinished(2000);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!bench::useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    bench::logOnlyWhenAsked();
    int runs = 12;
    unsigned seed = 7;
    const QStringList args = app.arguments();
    // Unknown options are ignored, a flag without a value keeps its default, and --runs is at
    // least 1.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--seed") && i + 1 < args.size())
            seed = args[++i].toUInt();
    }

    PulseDeviceList devices;
    PulsePermissionProbe permissions;
    if (!bench::hasSoundServer(permissions))
        return 1;
    const auto defaults = bench::defaultDevices();
    if (!defaults)
        return 1;
    const QString monitor = defaults->monitor;

    bench::LiveMeetingRig rig(devices, permissions, home.filePath(QStringLiteral("defaults.ini")));
    MeetingService& service = rig.service;
    RecordingCoordinator& recorder = rig.recorder;
    TranscriptionService& transcription = rig.transcription;

    std::mt19937 random(seed);
    std::uniform_int_distribution<int> gapMs(0, 2500);
    Figures record, micStart, micFirst, systemStart, systemFirst, parecDefault, parecLow;
    const QStringList lowLatency{QStringLiteral("--latency-msec=85")};
    // All gaps come from one generator seeded by --seed, so the same seed repeats the same
    // sequence of gaps; each run measures Record first, then the microphone, system audio and both
    // parec variants.
    for (int run = 0; run < runs; ++run) {
        spinFor(gapMs(random));
        // The last run's transcription of its silence leaves its error behind.
        recorder.setLastError(std::nullopt);
        QElapsedTimer click;
        click.start();
        service.startMeeting(std::nullopt, QStringLiteral("Run %1").arg(run + 1), std::nullopt);
        // The wait ends on either outcome: an error yields the time to that error, and only the 20
        // s limit yields -1, which counts as failed.
        record.add(spinUntil([&] { return recorder.isRecording() || recorder.lastError().has_value(); }, 20000, click));
        if (!recorder.isRecording())
            std::fprintf(stderr, "run %d did not start: %s\n", run + 1, qUtf8Printable(recorder.lastError().value_or(QString())));
        // About 300 ms of recording, then the stop and its background work and transcription are
        // awaited, so the stream measurements that follow do not overlap them.
        spinFor(300);
        service.stopActiveMeeting();
        service.waitForBackgroundTasks();
        transcription.waitUntilIdle();

        spinFor(gapMs(random));
        const StreamTimes mic = timeMicrophoneEngine();
        micStart.add(mic.startMs);
        micFirst.add(mic.firstSamplesMs);
        spinFor(gapMs(random));
        const StreamTimes system = timeSystemStream();
        systemStart.add(system.startMs);
        systemFirst.add(system.firstSamplesMs);
        spinFor(gapMs(random));
        parecDefault.add(timeParec(monitor, {}));
        spinFor(gapMs(random));
        parecLow.add(timeParec(monitor, lowLatency));
    }
    service.waitForBackgroundTasks();
    transcription.waitUntilIdle();
    // All pooled work is drained before printing, so no task still runs as the program exits.
    taskPool().waitForDone();

    std::printf("Record on the sound server of the environment: %d runs, gaps of 0-2.5 s (seed %u); monitor %s\n", runs, seed,
                qUtf8Printable(monitor));
    record.print("start request -> recording started");
    micStart.print("microphone engine start returns");
    micFirst.print("microphone engine first samples");
    systemStart.print("system-audio stream start returns");
    systemFirst.print("system-audio stream first samples");
    parecDefault.print("parec first samples (server's buffer sizes)");
    parecLow.print("parec first samples (--latency-msec=85)");
    // Exit status 1 when any start request hit the 20 s limit.
    return record.failed == 0 ? 0 : 1;
}
