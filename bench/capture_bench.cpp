// One recorded hour through the capture path as fast as it goes, against sox converting the same
// microphone hour. Prints CPU seconds per recorded hour.
//
//   capture_bench [--minutes N] [--keep]
#include "core/capture/AudioCaptureDelegate.h"
#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QUuid>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara;

namespace {

struct Cpu {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    Cpu operator-(const Cpu& o) const { return {user - o.user, system - o.system}; }
    Cpu operator/(double d) const { return {user / d, system / d}; }
};

Cpu cpu(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

// The least of several runs: other load on the machine only ever adds CPU time.
template <typename F>
Cpu best(int runs, F&& run)
{
    Cpu least{1e18, 0};
    for (int i = 0; i < runs; ++i) {
        const Cpu c = run();
        if (c.total() < least.total())
            least = c;
    }
    return least;
}

// Thirty seconds of a voice-like signal: a few harmonics with a slow wobble and a little noise.
std::vector<float> signal(AudioFormat format, double seconds, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const qint64 frames = qint64(seconds * format.sampleRate);
    std::vector<float> samples(size_t(frames) * size_t(format.channelCount));
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / format.sampleRate;
        const double f0 = 140 + 20 * std::sin(2 * M_PI * 0.7 * t);
        const float v = float(0.2 * std::sin(2 * M_PI * f0 * t) + 0.1 * std::sin(4 * M_PI * f0 * t) +
                              0.05 * std::sin(6 * M_PI * f0 * t));
        for (int c = 0; c < format.channelCount; ++c)
            samples[size_t(i * format.channelCount + c)] = v + noise(random);
    }
    return samples;
}

// Counts the chunks; the files are removed after the measurement (deleting is not capturing).
class CountingDelegate : public AudioCaptureDelegate {
public:
    void captureDidStart(const QUuid&) override {}
    void captureDidWriteChunk(const QUuid&, int, const QString&) override { ++chunks; }
    void captureDidStop(const QUuid&, const QString&, int) override {}
    void captureDidPause(const QUuid&) override {}
    void captureDidResume(const QUuid&) override {}
    void captureDidFail(const QUuid&, const AppError& error) override
    {
        std::fprintf(stderr, "capture failure: %s\n", qPrintable(error.description()));
        ++failures;
    }
    int chunks = 0;
    int failures = 0;
};

// CPU time the capture spends on `minutes` of recording.
Cpu runCapture(const QString& folder, int minutes, bool withSystemAudio, const std::vector<float>& mic30,
                  const std::vector<float>& sys30)
{
    ManualClock clock;
    AudioLevelStore levels(clock);
    AudioLevelMonitor monitor(clock, levels, [] { return false; });
    FakeAudioInput mic(AudioFormat{48000, 1});
    FakeSystemAudio system;
    if (!withSystemAudio)
        system.setStartFailure(QStringLiteral("off for this run"));
    FakeAudioDeviceList devices;
    FakeAudioPermissionProbe permissions;
    NotificationPanel notices(clock);
    DefaultsStore defaults(folder + QStringLiteral("/defaults.conf"));
    MicrophoneManager microphones(devices, defaults);
    AudioTapService tap(clock, [&] { return system.makeStream(); }, levels);
    AudioCaptureService capture({clock, [&] { return mic.makeEngine(); }, tap, monitor, microphones, permissions, notices,
                                 [](const QString&) { return std::nullopt; }});
    CountingDelegate delegate;
    capture.setDelegate(&delegate);
    const QString directory = folder + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    const Cpu before = cpu(RUSAGE_SELF);
    capture.startCapture(QUuid::createUuid(), directory);
    for (int chunk = 0; chunk < minutes * 2; ++chunk) {
        // The system side first: both stand for the same 30 s, and its first samples go where
        // the microphone's track has got to when they come.
        if (withSystemAudio)
            system.play(sys30);
        mic.play(mic30);
        clock.advance(30000);
        QCoreApplication::processEvents();
    }
    capture.stopCapture();
    capture.drainFileQueue();
    tap.drainFileQueue();
    const Cpu spent = cpu(RUSAGE_SELF) - before;
    capture.setDelegate(nullptr);
    // A run that lost chunks or failed measured something else: no figure from it.
    if (delegate.chunks != minutes * 2 + 1 || delegate.failures > 0) {
        std::fprintf(stderr, "capture_bench: run failed: expected %d chunks, got %d; %d capture failure(s)\n",
                     minutes * 2 + 1, delegate.chunks, delegate.failures);
        std::exit(1);
    }
    QDir(directory).removeRecursively();
    return spent;
}

// CPU time sox spends converting `minutes` of the microphone to 16 kHz mono 16-bit.
Cpu runSox(const QString& folder, int minutes, const std::vector<float>& mic30)
{
    const QByteArray output = QFile::encodeName(folder + QStringLiteral("/sox.wav"));
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {-1, 0};
    const Cpu before = cpu(RUSAGE_CHILDREN);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[0], STDIN_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execlp("sox", "sox", "-q", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "1", "-", "-r",
               "16000", "-c", "1", "-b", "16", output.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[0]);
    FILE* in = fdopen(pipeFds[1], "w");
    for (int chunk = 0; chunk < minutes * 2; ++chunk)
        std::fwrite(mic30.data(), sizeof(float), mic30.size(), in);
    std::fclose(in);
    int status = 0;
    waitpid(child, &status, 0);
    QFile::remove(QString::fromLocal8Bit(output));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, 0};
    return cpu(RUSAGE_CHILDREN) - before;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.kelvara.*=false"));
    // A sox that is missing or dies closes its pipe: that is reported below, not a silent SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    int minutes = 60;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--minutes") && i + 1 < args.size())
            minutes = std::max(1, args[++i].toInt());
        else if (args[i] == QStringLiteral("--runs") && i + 1 < args.size())
            runs = std::max(1, args[++i].toInt());
    }

    QTemporaryDir folder;
    const auto mic30 = signal({48000, 1}, 30, 1);
    const auto sys30 = signal({48000, 2}, 30, 2);
    const double hours = minutes / 60.0;

    const Cpu both = best(runs, [&] { return runCapture(folder.path(), minutes, true, mic30, sys30); }) / hours;
    const Cpu micOnly = best(runs, [&] { return runCapture(folder.path(), minutes, false, mic30, sys30); }) / hours;
    const Cpu sox = best(runs, [&] { return runSox(folder.path(), minutes, mic30); }) / hours;

    std::printf("recorded: %d min of microphone (48 kHz mono float) and system audio (48 kHz stereo float); best of %d runs\n",
                minutes, runs);
    std::printf("CPU seconds per recorded hour          total   (user + kernel)\n");
    std::printf("capture, microphone + system audio:   %6.3f  (%.3f + %.3f)  target <= 2\n", both.total(), both.user, both.system);
    std::printf("capture, microphone only:             %6.3f  (%.3f + %.3f)\n", micOnly.total(), micOnly.user, micOnly.system);
    if (sox.user < 0) {
        // Without the reference the ratio targets cannot be judged: that is a failed run.
        std::fprintf(stderr, "FAIL: sox is not available, so the capture cannot be compared with it\n");
        return 1;
    }
    std::printf("sox, microphone to 16 kHz mono 16-bit: %6.3f  (%.3f + %.3f)\n", sox.total(), sox.user, sox.system);
    std::printf("ratio microphone capture / sox:        %6.2f  target <= 1.2\n", micOnly.total() / sox.total());
    std::printf("ratio whole capture / sox:             %6.2f\n", both.total() / sox.total());
    return 0;
}
