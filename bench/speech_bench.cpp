// On-device transcription speed and accuracy: all speech of Debian's pocketsphinx-testdata, packed
// into chunk files of at most 30 seconds (16 kHz mono, as the microphone writes them), transcribed
// through our speech layer and, in the same run, by the package's own command-line decoder
// (pocketsphinx_continuous -infile …).
//
//   speech_bench [--keep DIR] [--repeat N]
//
// Prints the real-time factor of both (wall time and CPU time over seconds of audio), their ratio
// and the word error rate of both against the package's transcripts. Our layer runs on one thread,
// with the model loaded once (its load time is printed apart); the command-line decoder loads the
// model for every file, so its time is shown whole and less one measured load per file. Our layer
// is also timed with the 54 seed terms of the custom vocabulary as contextual strings (as every
// transcription passes them). The same chunks are made at 8, 22.05 and 44.1 kHz mono and 48 kHz
// stereo by sox; our layer reads those files as they are, the command-line decoder gets them
// converted back to 16 kHz mono by sox, so both sides of each row hear the same audio.
//
// Environment: SPEECH_BENCH_DECODER_ARGS, SPEECH_BENCH_CONTEXT_WEIGHT, SPEECH_BENCH_CMN_WINDOW
// replace the engine's settings (for trying them); SPEECH_BENCH_OURS_ONLY=1 leaves the
// command-line decoder out (its figures then read 0).

#include "core/common/Clock.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>

#include <sndfile.h>
#include <soxr.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

using namespace kelvara;

namespace {

const QString kData = QStringLiteral("/usr/share/pocketsphinx/test/data/");
const QString kModel = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
constexpr int kRate = 16000;
constexpr double kChunkSeconds = 30.0;

struct Utterance {
    QString name;
    std::vector<int16_t> samples;
    QString transcript; // empty: the package has none (timed, not scored)
};

// A rate the chunks are also made at: our layer reads the file at that rate.
struct Variant {
    int rate;
    int channels;
    QString label;
};

const QList<Variant> kVariants = {{8000, 1, QStringLiteral("8 kHz mono")},
                                  {22050, 1, QStringLiteral("22.05 kHz mono")},
                                  {44100, 1, QStringLiteral("44.1 kHz mono")},
                                  {48000, 2, QStringLiteral("48 kHz stereo")}};

struct Chunk {
    QString path16k;
    QStringList variantPaths;    // per kVariants
    QStringList variantCliPaths; // the same, back at 16 kHz mono through sox
    double seconds = 0;
    QString reference;
    bool scored = true;
};

std::vector<int16_t> readRaw(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<int16_t> out(size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

std::vector<int16_t> readWav(const QString& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<int16_t> out(size_t(info.frames));
    sf_readf_short(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

// "<s> ten of clubs </s> (001)" → ("001", "ten of clubs")
QMap<QString, QString> readTranscription(const QString& path)
{
    QMap<QString, QString> map;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return map;
    static const QRegularExpression line(QStringLiteral("^(.*)\\(([^)]+)\\)\\s*$"));
    for (const QString& text : QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = line.match(text);
        if (!m.hasMatch())
            continue;
        QString words = m.captured(1);
        words.remove(QStringLiteral("<s>")).remove(QStringLiteral("</s>"));
        map.insert(m.captured(2).trimmed(), words.simplified());
    }
    return map;
}

QList<Utterance> testdataSpeech()
{
    QList<Utterance> list;
    // The grammar beside it names what goforward.raw says; TIDIGITS file names spell their digits.
    list << Utterance{QStringLiteral("goforward"), readRaw(kData + QStringLiteral("goforward.raw")), QStringLiteral("go forward ten meters")};
    list << Utterance{QStringLiteral("tidigits/dhd.2934z"), readRaw(kData + QStringLiteral("tidigits/dhd.2934z.raw")),
                      QStringLiteral("two nine three four zero")};
    const auto cards = readTranscription(kData + QStringLiteral("cards/cards.transcription"));
    for (auto it = cards.begin(); it != cards.end(); ++it)
        list << Utterance{QStringLiteral("cards/") + it.key(), readWav(kData + QStringLiteral("cards/") + it.key() + QStringLiteral(".wav")), it.value()};
    const auto books = readTranscription(kData + QStringLiteral("librivox/transcription"));
    for (auto it = books.begin(); it != books.end(); ++it)
        list << Utterance{QStringLiteral("librivox/") + it.key(),
                          readWav(kData + QStringLiteral("librivox/") + it.key() + QStringLiteral(".wav")), it.value()};
    list << Utterance{QStringLiteral("numbers"), readRaw(kData + QStringLiteral("numbers.raw")), {}};
    list << Utterance{QStringLiteral("something"), readRaw(kData + QStringLiteral("something.raw")), {}};
    list.erase(std::remove_if(list.begin(), list.end(), [](const Utterance& u) { return u.samples.empty(); }), list.end());
    return list;
}

std::vector<int16_t> roomNoise(double seconds, std::mt19937& rng)
{
    std::normal_distribution<double> dist(0.0, 20.0);
    std::vector<int16_t> out(size_t(seconds * kRate));
    for (auto& s : out)
        s = int16_t(std::clamp(dist(rng), -32768.0, 32767.0));
    return out;
}

bool writeWav(const QString& path, const std::vector<int16_t>& mono, int rate, int channels)
{
    std::vector<float> f(mono.size());
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = float(mono[i]) / 32768.0f;
    std::vector<float> converted = f;
    if (rate != kRate) {
        converted.resize(size_t(double(f.size()) * rate / kRate) + 16);
        size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_oneshot(kRate, rate, 1, f.data(), f.size(), nullptr, converted.data(), converted.size(), &done, &io, nullptr, nullptr);
        converted.resize(done);
    }
    std::vector<float> interleaved(converted.size() * size_t(channels));
    for (size_t i = 0; i < converted.size(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[i * size_t(channels) + size_t(c)] = converted[i];
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (rate == kRate ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* out = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!out)
        return false;
    sf_writef_float(out, interleaved.data(), sf_count_t(converted.size()));
    sf_close(out);
    return true;
}

bool sox(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("sox"), args);
    return p.waitForFinished(120'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The chunk at another rate and width (8 kHz as 16-bit, as telephone audio comes; the rest as
// 32-bit float, as the capture writes), and that file back at 16 kHz mono for the CLI.
bool makeVariants(Chunk& c)
{
    for (const Variant& v : kVariants) {
        const QString base = c.path16k.chopped(4) + QStringLiteral("_%1").arg(v.rate);
        const QString path = base + QStringLiteral(".wav");
        const QString back = base + QStringLiteral("_cli.wav");
        QStringList encoding = v.rate == 8000 ? QStringList{QStringLiteral("-b"), QStringLiteral("16")}
                                              : QStringList{QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32")};
        if (!sox(QStringList{c.path16k} + encoding + QStringList{path, QStringLiteral("rate"), QString::number(v.rate), QStringLiteral("channels"), QString::number(v.channels)}))
            return false;
        if (!sox({path, QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer"), back,
                  QStringLiteral("rate"), QStringLiteral("16000"), QStringLiteral("channels"), QStringLiteral("1")}))
            return false;
        c.variantPaths << path;
        c.variantCliPaths << back;
    }
    return true;
}

// Whole utterances, in order, into chunks of at most 30 s with room noise around them. The
// utterances without a transcript go into chunks of their own, timed but not scored.
QList<Chunk> buildChunks(const QList<Utterance>& utterances, const QString& dir)
{
    QList<Chunk> chunks;
    std::mt19937 rng(11);
    for (const bool scored : {true, false}) {
        std::vector<int16_t> audio;
        QStringList reference;
        auto flush = [&] {
            if (audio.empty())
                return;
            const auto tail = roomNoise(0.5, rng);
            audio.insert(audio.end(), tail.begin(), tail.end());
            Chunk c;
            c.path16k = dir + QStringLiteral("/chunk_%1.wav").arg(chunks.size(), 3, 10, QLatin1Char('0'));
            c.seconds = double(audio.size()) / kRate;
            c.reference = reference.join(u' ');
            c.scored = scored;
            writeWav(c.path16k, audio, kRate, 1);
            if (!makeVariants(c))
                std::fprintf(stderr, "sox could not convert %s\n", qPrintable(c.path16k));
            chunks << c;
            audio.clear();
            reference.clear();
        };
        for (const Utterance& u : utterances) {
            if (u.transcript.isEmpty() == scored)
                continue;
            const double gap = audio.empty() ? 0.5 : 1.0;
            if (!audio.empty() && double(audio.size()) / kRate + gap + double(u.samples.size()) / kRate + 0.5 > kChunkSeconds)
                flush();
            const auto pause = roomNoise(audio.empty() ? 0.5 : 1.0, rng);
            audio.insert(audio.end(), pause.begin(), pause.end());
            audio.insert(audio.end(), u.samples.begin(), u.samples.end());
            reference << u.transcript;
        }
        flush();
    }
    return chunks;
}

QStringList words(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

int editDistance(const QStringList& ref, const QStringList& hyp)
{
    std::vector<int> prev(size_t(hyp.size()) + 1), cur(size_t(hyp.size()) + 1);
    for (int j = 0; j <= hyp.size(); ++j)
        prev[size_t(j)] = j;
    for (int i = 1; i <= ref.size(); ++i) {
        cur[0] = i;
        for (int j = 1; j <= hyp.size(); ++j)
            cur[size_t(j)] = std::min({prev[size_t(j - 1)] + (ref[i - 1] == hyp[j - 1] ? 0 : 1), prev[size_t(j)] + 1, cur[size_t(j - 1)] + 1});
        std::swap(prev, cur);
    }
    return prev[size_t(hyp.size())];
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory of this process now, in MB.
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Run {
    QString name;
    double wall = 0;
    double cpu = 0;
    int edits = 0;
    int referenceWords = 0;
    QStringList hypotheses;
    int failures = 0; // chunks that could not be transcribed: the run's figures mean nothing
};

double wer(const Run& r) { return r.referenceWords ? double(r.edits) / r.referenceWords : 0; }

// variant: index in kVariants, -1 for the 16 kHz chunk itself.
Run runOurs(const QString& name, SpeechAnalyzerTranscriptionBackend& backend, const QList<Chunk>& chunks, int variant,
            const QStringList& context)
{
    Run run;
    run.name = name;
    for (const Chunk& c : chunks) {
        const double w0 = now();
        const double c0 = cpuSeconds(RUSAGE_THREAD);
        QStringList texts;
        try {
            for (const auto& s : backend.transcribe(variant < 0 ? c.path16k : c.variantPaths.value(variant), QStringLiteral("en_US"), context))
                texts << s.text;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "transcription of %s failed: %s\n", qPrintable(c.path16k), e.what());
            ++run.failures;
        }
        run.wall += now() - w0;
        run.cpu += cpuSeconds(RUSAGE_THREAD) - c0;
        run.hypotheses << texts.join(u' ');
        if (c.scored) {
            run.edits += editDistance(words(c.reference), words(texts.join(u' ')));
            run.referenceWords += int(words(c.reference).size());
        }
    }
    return run;
}

// Output lines of the command-line decoder for one file, and its wall and CPU time.
// Nothing when the decoder did not start, crashed, failed or ran past ten minutes.
std::optional<QString> runCli(const QString& path, double* wall, double* cpu)
{
    QProcess p;
    const double w0 = now();
    const double c0 = cpuSeconds(RUSAGE_CHILDREN);
    p.start(QStringLiteral("pocketsphinx_continuous"), {QStringLiteral("-infile"), path, QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
    const bool finished = p.waitForFinished(600'000);
    *wall += now() - w0;
    *cpu += cpuSeconds(RUSAGE_CHILDREN) - c0;
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "pocketsphinx_continuous failed on %s\n", qPrintable(path));
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).join(u' ');
}

Run runCliAll(const QList<Chunk>& chunks, int variant = -1)
{
    Run run;
    run.name = variant < 0 ? QStringLiteral("pocketsphinx_continuous") : QStringLiteral("  CLI, ") + kVariants[variant].label + QStringLiteral(" by sox");
    if (qEnvironmentVariableIntValue("SPEECH_BENCH_OURS_ONLY") == 1)
        return run;
    for (const Chunk& c : chunks) {
        const auto answer = runCli(variant < 0 ? c.path16k : c.variantCliPaths.value(variant), &run.wall, &run.cpu);
        run.failures += answer ? 0 : 1;
        const QString text = answer.value_or(QString());
        run.hypotheses << text;
        if (c.scored) {
            run.edits += editDistance(words(c.reference), words(text));
            run.referenceWords += int(words(c.reference).size());
        }
    }
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString keep;
    int repeat = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--keep") == 0)
            keep = QString::fromLocal8Bit(argv[i + 1]);
        else if (qstrcmp(argv[i], "--repeat") == 0)
            repeat = std::max(1, atoi(argv[i + 1]));
    }
    if (!PocketSphinxSpeechEngine::isCompleteModel(kModel) || !QFile::exists(kData + QStringLiteral("goforward.raw"))) {
        std::fprintf(stderr, "needs pocketsphinx-en-us and pocketsphinx-testdata\n");
        return 1;
    }
    QTemporaryDir temp;
    const QString dir = keep.isEmpty() ? temp.path() : keep;
    QDir().mkpath(dir);

    const QList<Utterance> utterances = testdataSpeech();
    const QList<Chunk> chunks = buildChunks(utterances, dir);
    double audioSeconds = 0;
    double speechSeconds = 0;
    for (const Chunk& c : chunks)
        audioSeconds += c.seconds;
    for (const Utterance& u : utterances)
        speechSeconds += double(u.samples.size()) / kRate;

    PocketSphinxSpeechEngine::Settings settings;
    settings.modelDirectories << kModel;
    settings.maxDecoders = 1;
    if (qEnvironmentVariableIsSet("SPEECH_BENCH_DECODER_ARGS"))
        settings.decoderArguments = qEnvironmentVariable("SPEECH_BENCH_DECODER_ARGS").split(u' ', Qt::SkipEmptyParts);
    if (qEnvironmentVariableIsSet("SPEECH_BENCH_CMN_WINDOW"))
        settings.cmnWindowSeconds = qEnvironmentVariable("SPEECH_BENCH_CMN_WINDOW").toDouble();
    if (qEnvironmentVariableIsSet("SPEECH_BENCH_CONTEXT_WEIGHT"))
        settings.contextWeight = qEnvironmentVariable("SPEECH_BENCH_CONTEXT_WEIGHT").toDouble();
    const double idleMb = residentMb();
    // The engine's own time, so the minutes after the transcriptions pass at once.
    ManualClock engineClock;
    PocketSphinxSpeechEngine engine(settings, engineClock);
    SpeechModelDiagnosticsStore diagnostics(Clock::system());
    SpeechAnalyzerTranscriptionBackend backend(engine, Clock::system(), diagnostics);
    double load = now();
    engine.preload();
    load = now() - load;

    // The command-line decoder's model load, from a file with nothing in it.
    const QString blank = dir + QStringLiteral("/blank.wav");
    writeWav(blank, std::vector<int16_t>(kRate / 10, 0), kRate, 1);
    double cliLoadWall = 0;
    double cliLoadCpu = 0;
    for (int i = 0; i < 3; ++i) {
        if (!runCli(blank, &cliLoadWall, &cliLoadCpu))
            return 1;
    }
    cliLoadWall /= 3;
    cliLoadCpu /= 3;

    QList<Run> runs;
    const QStringList vocabulary = VocabularyStore::seedTerms;
    for (int r = 0; r < repeat; ++r) {
        runs << runOurs(QStringLiteral("ours, no contextual strings"), backend, chunks, -1, {});
        runs << runCliAll(chunks);
        runs << runOurs(QStringLiteral("ours, seed vocabulary"), backend, chunks, -1, vocabulary);
        for (int v = 0; v < kVariants.size(); ++v) {
            runs << runOurs(QStringLiteral("ours, ") + kVariants[v].label, backend, chunks, v, {});
            runs << runCliAll(chunks, v);
        }
    }
    // A chunk that failed leaves its time and words out: no figure from such a run.
    for (const Run& r : runs) {
        if (r.failures > 0) {
            std::fprintf(stderr, "speech_bench: run failed: %s could not transcribe %d chunk(s)\n", qPrintable(r.name), r.failures);
            return 1;
        }
    }
    std::printf("speech_bench: %lld recordings, %.1f s of speech in %lld chunk files, %.1f s of audio (dir %s)\n",
                qsizetype(utterances.size()), speechSeconds, qsizetype(chunks.size()), audioSeconds, qPrintable(dir));

    // Best of the repeats per configuration.
    QList<Run> best;
    for (const Run& r : runs) {
        auto it = std::find_if(best.begin(), best.end(), [&](const Run& b) { return b.name == r.name; });
        if (it == best.end())
            best << r;
        else if (r.wall < it->wall)
            *it = r;
    }

    const double n = double(chunks.size());
    std::printf("\nmodel load: ours %.2f s once; command-line decoder %.2f s (cpu %.2f s) for every file\n\n", load, cliLoadWall, cliLoadCpu);
    std::printf("%-34s %9s %9s %9s %9s %7s\n", "decoder", "wall s", "cpu s", "RTF", "RTF cpu", "WER");
    for (const Run& r : best) {
        std::printf("%-34s %9.2f %9.2f %9.3f %9.3f %6.1f%%\n", qPrintable(r.name), r.wall, r.cpu, r.wall / audioSeconds,
                    r.cpu / audioSeconds, 100.0 * wer(r));
        if (r.name == QStringLiteral("pocketsphinx_continuous")) {
            const double wall = r.wall - n * cliLoadWall;
            const double cpu = r.cpu - n * cliLoadCpu;
            std::printf("%-34s %9.2f %9.2f %9.3f %9.3f %7s\n", "  less its model loads", wall, cpu, wall / audioSeconds, cpu / audioSeconds, "");
        }
    }
    const Run& ours = best[0];
    const Run& cli = best[1];
    const double cliDecodeCpu = cli.cpu - n * cliLoadCpu;
    std::printf("\nratio ours / command line (cpu): %.2f whole, %.2f against its decoding alone\n", ours.cpu / cli.cpu, ours.cpu / cliDecodeCpu);
    std::printf("ratio with the seed vocabulary / without (cpu): %.2f\n", best[2].cpu / ours.cpu);
    std::printf("WER over %d reference words: ours %.1f%%, command line %.1f%%\n", ours.referenceWords, 100.0 * wer(ours), 100.0 * wer(cli));
    const double afterMb = residentMb();
    engineClock.advance(5 * 60 * 1000);
    std::printf("resident memory: %.0f MB before the model, %.0f MB after the transcriptions, %.0f MB five minutes "
                "later (%d decoder(s) loaded)\n",
                idleMb, afterMb, residentMb(), engine.loadedDecoders());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of this process (one decoder, vocabulary model included): %.0f MB\n", double(usage.ru_maxrss) / 1024.0);

    std::printf("\nper chunk (reference | ours | command line):\n");
    for (int i = 0; i < chunks.size(); ++i) {
        std::printf("  %s %.1f s%s\n    ref:  %s\n    ours: %s\n    cli:  %s\n", qPrintable(QFileInfo(chunks[i].path16k).fileName()), chunks[i].seconds,
                    chunks[i].scored ? "" : " (no transcript in the package)", qPrintable(chunks[i].reference),
                    qPrintable(ours.hypotheses.value(i)), qPrintable(cli.hypotheses.value(i)));
    }
    return 0;
}
