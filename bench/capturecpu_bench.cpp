// What Kelvara's capture costs while it records both sides, on the sound server of the environment
// (run it under the private servers of scripts/services.sh), against the same window recorded by
// two `parec | sox` chains, one for the default source into 16 kHz mono and one for the default
// sink's monitor into 48 kHz stereo files. Rounds alternate between the two, so that other load on
// the machine falls on both alike; each prints its CPU seconds and the ratio.
//
// With --play-into, a player keeps that sink running (silence, at the server's usual latency) for
// the whole run, as during a call; its own CPU is in neither figure.
//
//   capturecpu_bench [--seconds N] [--rounds N] [--play-into SINK]...
#include "LiveMeetingRig.h"
#include "core/common/TaskPool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace kelvara;

namespace {

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec)
         + double(usage.ru_stime.tv_usec) / 1e6;
}

// Runs the main thread's events for ms, waking only for them: a poll of its own would count as
// the capture's CPU.
void spinFor(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::milliseconds(ms), &loop, &QEventLoop::quit);
    loop.exec();
}

// A chain recording `device` into `file` until stopped, as a user would with the server's own tools.
struct Chain {
    QProcess parec, sox;
    Chain(const QString& device, int channels, int rate, const QString& file)
    {
        parec.setStandardOutputProcess(&sox);
        parec.setStandardErrorFile(QProcess::nullDevice());
        sox.setStandardErrorFile(QProcess::nullDevice());
        sox.start(QStringLiteral("sox"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                          QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-c"),
                                          QStringLiteral("2"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-"),
                                          QStringLiteral("-c"), QString::number(channels), QStringLiteral("-r"), QString::number(rate),
                                          QStringLiteral("-b"), QStringLiteral("16"), file});
        parec.start(QStringLiteral("parec"), {QStringLiteral("--device=") + device, QStringLiteral("--raw"),
                                              QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                              QStringLiteral("--channels=2")});
    }
    bool started() { return parec.waitForStarted(5000) && sox.waitForStarted(5000); }
    // parec ends on the signal; sox ends with its input and writes its header. Their time counts
    // once they are reaped.
    void stop()
    {
        parec.terminate();
        if (!parec.waitForFinished(5000))
            parec.kill();
        parec.waitForFinished(5000);
        sox.closeWriteChannel();
        if (!sox.waitForFinished(10000))
            sox.kill();
        sox.waitForFinished(5000);
    }
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!bench::useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    bench::logOnlyWhenAsked();
    // Less than a chunk, so that no transcription runs inside the window.
    int seconds = 20;
    int rounds = 3;
    QStringList playInto;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--seconds") && i + 1 < args.size())
            seconds = std::clamp(args[++i].toInt(), 1, 25);
        else if (args[i] == QStringLiteral("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--play-into") && i + 1 < args.size())
            playInto << args[++i];
    }

    PulseDeviceList devices;
    PulsePermissionProbe permissions;
    if (!bench::hasSoundServer(permissions))
        return 1;
    const auto defaults = bench::defaultDevices();
    if (!defaults)
        return 1;
    const QString source = defaults->source, monitor = defaults->monitor;

    // Reaped only after the last round, so that their time counts in no round's children.
    std::vector<std::unique_ptr<QProcess>> players;
    for (const QString& sink : playInto) {
        players.push_back(std::make_unique<QProcess>());
        players.back()->start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--device=") + sink, QStringLiteral("--raw"),
                                                        QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                                                        QStringLiteral("--channels=2"), QStringLiteral("/dev/zero")});
        if (!players.back()->waitForStarted(5000)) {
            std::fprintf(stderr, "pacat did not start\n");
            return 1;
        }
    }
    bench::LiveMeetingRig rig(devices, permissions, home.filePath(QStringLiteral("defaults.ini")));
    std::vector<double> ours, theirs, ratios;
    std::printf("Both sides recorded for %d s on the sound server of the environment: source %s, monitor %s; playing into: %s\n",
                seconds, qUtf8Printable(source), qUtf8Printable(monitor),
                playInto.isEmpty() ? "nothing (sinks idle)" : qUtf8Printable(playInto.join(QStringLiteral(", "))));
    std::printf("round   Kelvara CPU s   two parec|sox CPU s   ratio\n");
    for (int round = 0; round < rounds; ++round) {
        rig.recorder.setLastError(std::nullopt);
        rig.service.startMeeting(std::nullopt, QStringLiteral("Round %1").arg(round + 1), std::nullopt);
        QElapsedTimer waited;
        waited.start();
        while (!rig.recorder.isRecording() && !rig.recorder.lastError() && waited.elapsed() < 20000)
            spinFor(10);
        if (!rig.recorder.isRecording()) {
            std::fprintf(stderr, "round %d did not start: %s\n", round + 1, qUtf8Printable(rig.recorder.lastError().value_or(QString())));
            return 1;
        }
        // Past the streams' opening, whose backlog is no steady cost.
        spinFor(3000);
        const double before = cpuSeconds(RUSAGE_SELF);
        spinFor(seconds * 1000);
        const double spent = cpuSeconds(RUSAGE_SELF) - before;
        rig.service.stopActiveMeeting();
        rig.service.waitForBackgroundTasks();
        rig.transcription.waitUntilIdle();

        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        {
            Chain mic(source, 1, 16000, home.filePath(QStringLiteral("mic.wav")));
            Chain system(monitor, 2, 48000, home.filePath(QStringLiteral("system.wav")));
            if (!mic.started() || !system.started()) {
                std::fprintf(stderr, "parec or sox did not start\n");
                return 1;
            }
            spinFor(3000 + seconds * 1000);
            mic.stop();
            system.stop();
        }
        // The chains ran 3 s longer, as the capture did before its window opened.
        const double chains = (cpuSeconds(RUSAGE_CHILDREN) - childrenBefore) * double(seconds) / double(seconds + 3);
        ours.push_back(spent);
        theirs.push_back(chains);
        ratios.push_back(chains > 0 ? spent / chains : -1);
        std::printf("%5d   %13.3f   %19.3f   %5.2fx\n", round + 1, spent, chains, ratios.back());
        std::fflush(stdout);
    }
    taskPool().waitForDone();
    for (auto& player : players) {
        player->kill();
        player->waitForFinished(5000);
    }
    std::printf("median  %13.3f   %19.3f   %5.2fx\n", median(ours), median(theirs), median(ratios));
    return 0;
}
