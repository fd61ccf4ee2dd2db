// Speak from the release of the shortcut to the final text, on the test sound server:
//   bash -c 'source scripts/services.sh; start_test_services; trap stop_test_services EXIT; build/bench/dictation_bench [--after-free N]'
// A five-second festival utterance plays into the microphone sink while the shortcut is held.
// (a) clean-up off; (b) standard clean-up with LM Studio stood in for by a local server that answers
// in 200 ms. Each prints one unmeasured run (the process's first loads the speech model), then the
// median and worst of ten. Between them, clean-up off again after the engine has freed the model
// for a quiet spell (two minutes each; N times, once by default). Last, the resident memory ten
// seconds after one more dictation. Any failed run ends the program non-zero.
#include "FakeLMStudioServer.h"
#include "LiveDictation.h"
#include "core/dictation/DictationService.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"
#include "support/Sandbox.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// The sentence festival speaks into the recording played into the microphone sink for every
// dictation.
const QString kUtterance =
    QStringLiteral("Please move the design review to Thursday and send the agenda to the whole team.");

// unmeasured is the first run; median and worst cover the runs after it. All three stay 0 when a
// stage has no runs to count.
struct Figures {
    double unmeasured = 0;
    double median = 0;
    double worst = 0;
};

// Sorts a copy of the times. An even count averages the two middle values, so ten times give the
// mean of the 5th and 6th smallest. An empty list leaves figures untouched.
void summarise(std::vector<double> times, Figures& figures)
{
    if (times.empty())
        return;
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    figures.median = times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
    figures.worst = times.back();
}

// Dictates count + 1 times. The first result goes to unmeasured and the rest are summarised, so
// count 0 gives only the unmeasured run. A missing or blank text fails the stage at once, naming
// the run and the error, or "no text" when there is no error.
bool run(LiveDictation& rig, const QString& file, const QString& sink, int count, Figures& figures, const char* name)
{
    std::vector<double> times;
    for (int i = 0; i <= count; ++i) {
        const auto outcome = rig.dictate(file, sink);
        if (!outcome.text || outcome.text->trimmed().isEmpty()) {
            std::fprintf(stderr, "dictation_bench: %s run %d failed: %s\n", name, i,
                         outcome.error ? qPrintable(outcome.error->description()) : "no text");
            return false;
        }
        if (i == 0)
            figures.unmeasured = outcome.releaseToTextSeconds;
        else
            times.push_back(outcome.releaseToTextSeconds);
    }
    summarise(times, figures);
    return true;
}

// Dictates count times, each once the engine has freed the speech model after its quiet spell.
bool runAfterFree(LiveDictation& rig, const QString& file, const QString& sink, int count, Figures& figures)
{
    // Only the PocketSphinx engine reports its loaded decoders, so any other engine fails this
    // stage.
    auto* engine = dynamic_cast<PocketSphinxSpeechEngine*>(&SpeechEngine::shared());
    if (!engine) {
        std::fprintf(stderr, "dictation_bench: the speech engine is not PocketSphinx\n");
        return false;
    }
    // The quiet spell is the engine's default idle-release time.
    const std::chrono::milliseconds quiet(PocketSphinxSpeechEngine::Settings{}.idleReleaseMs);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // Before each dictation, waits for the engine to hold no decoder, allowing the quiet spell
        // plus one minute. Unlike run, there is no unmeasured run here: every dictation counts.
        if (!runUntil([&] { return engine->loadedDecoders() == 0; }, quiet + std::chrono::seconds(60))) {
            std::fprintf(stderr, "dictation_bench: the speech model was not freed after a quiet spell\n");
            return false;
        }
        const auto outcome = rig.dictate(file, sink);
        if (!outcome.text || outcome.text->trimmed().isEmpty()) {
            std::fprintf(stderr, "dictation_bench: after-free run %d failed: %s\n", i,
                         outcome.error ? qPrintable(outcome.error->description()) : "no text");
            return false;
        }
        times.push_back(outcome.releaseToTextSeconds);
    }
    summarise(times, figures);
    return true;
}

// Reads the VmRSS line of /proc/self/status. For "VmRSS:   123456 kB", mid(6) gives "   123456
// kB", which trims and splits to 123456 KiB. Returns -1 when the file cannot be read or has no
// such line.
long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    // The sandbox exists before the application object, and every return path after this point
    // removes it.
    installSandbox();
    QCoreApplication app(argc, argv);
    const QString sink = qEnvironmentVariable("KELVARA_TEST_PULSE_MIC_SINK");
    // Status 2 marks a setup problem, such as a missing test server or a bad argument; status 1
    // marks a failed run.
    if (sink.isEmpty() || qEnvironmentVariable("PULSE_SERVER").isEmpty()) {
        std::fprintf(stderr, "dictation_bench: needs the test sound server (see the comment at the top)\n");
        removeSandbox();
        return 2;
    }
    // A private runtime directory with mode 0700, as the XDG base directory rules require, set
    // before any rig is made.
    const QString runtime = makeTempDir(QStringLiteral("runtime"));
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    int afterFree = 1;
    const QStringList arguments = app.arguments();
    // A missing value leaves ok false, and a count below 1 is rejected, so both stop the bench
    // with status 2.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--after-free")); at >= 0) {
        bool ok = false;
        afterFree = at + 1 < arguments.size() ? arguments.at(at + 1).toInt(&ok) : 0;
        if (!ok || afterFree < 1) {
            std::fprintf(stderr, "dictation_bench: --after-free needs a count of at least 1\n");
            removeSandbox();
            return 2;
        }
    }

    int rc = 0;
    try {
        const QString file = speakToFile(kUtterance, makeTempDir(QStringLiteral("speech")));
        Figures off, freed, standard;
        {
            // One rig serves the ten clean-up-off runs and then the after-free runs, so the freed
            // runs come after the model has been loaded once in this process.
            LiveDictation rig(DictationCleanupAggressiveness::off, std::nullopt);
            if (!run(rig, file, sink, 10, off, "clean-up off") || !runAfterFree(rig, file, sink, afterFree, freed))
                rc = 1;
        }
        FakeLMStudioServer server;
        // Every chat is answered 200 ms after it arrives.
        server.setHandler([&server](const FakeLMStudioServer::Request& request) -> std::optional<FakeLMStudioServer::Reply> {
            const size_t index = server.requests().size() - 1;
            const bool cleanup = request.body.contains("Dictated text:");
            QTimer::singleShot(200, &server, [&server, index, cleanup] {
                server.answer(index, FakeLMStudioServer::Reply{
                                         200, FakeLMStudioServer::chatCompletion(cleanup ? QStringLiteral("Cleaned text.")
                                                                                         : QStringLiteral("OK"))});
            });
            return std::nullopt;
        });
        // Each later stage runs only when every stage before it passed.
        if (rc == 0) {
            LiveDictation rig(DictationCleanupAggressiveness::standard, server.baseURL());
            if (!run(rig, file, sink, 10, standard, "standard clean-up"))
                rc = 1;
        }
        long rss = -1;
        if (rc == 0) {
            // A new rig and a single dictation (count 0), after which memory is read.
            LiveDictation rig(DictationCleanupAggressiveness::standard, server.baseURL());
            Figures once;
            if (!run(rig, file, sink, 0, once, "memory")) {
                rc = 1;
            } else {
                QElapsedTimer idle;
                idle.start();
                // Keeps processing events for ten seconds, with a 15 s cap, before reading
                // resident memory.
                runUntil([&] { return idle.elapsed() >= 10'000; }, std::chrono::seconds(15));
                rss = residentKiB();
                // A missing or zero reading fails the bench rather than printing a meaningless
                // figure.
                if (rss <= 0)
                    rc = 1;
            }
        }
        if (rc == 0) {
            std::printf("release -> final text, %.1f s utterance, 10 runs after one unmeasured\n",
                        AudioFileReader::readInfo(file).durationSeconds());
            std::printf("(a) clean-up off:            unmeasured %.3f s, median %.3f s, worst %.3f s (target <= 1.5 s)\n",
                        off.unmeasured, off.median, off.worst);
            std::printf("    first after the model was freed, %d run%s: median %.3f s, worst %.3f s\n", afterFree,
                        afterFree == 1 ? "" : "s", freed.median, freed.worst);
            std::printf("(b) standard, LM Studio 200 ms: unmeasured %.3f s, median %.3f s, worst %.3f s (target <= 2 s)\n",
                        standard.unmeasured, standard.median, standard.worst);
            std::printf("resident memory 10 s idle after one dictation: %.1f MB\n", double(rss) / 1024.0);
        }
    } catch (const std::exception& error) {
        // Any exception, for example from speech synthesis, ends with status 1 after the sandbox
        // is removed.
        std::fprintf(stderr, "dictation_bench: %s\n", error.what());
        rc = 1;
    }
    removeSandbox();
    return rc;
}
