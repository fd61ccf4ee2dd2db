/*
 * Helpers for tests against a live sound server. They find that server from the environment and
 * point PULSE_SERVER and PIPEWIRE_RUNTIME_DIR at it for one test, restoring both afterwards. They
 * drive pactl for scoped changes to modules and default devices, and run paplay and parec as
 * detached processes that are tracked by pid. They also analyse recorded audio: where sounds
 * begin, and which click is which, told apart by frequency with a Goertzel filter.
 * OnLiveServer::SetUp reads the server first and only then swaps the environment, which is put
 * back when the fixture's UsingServer is destroyed.
 */
#include "LiveAudio.h"

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PulseContext.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/wait.h>

namespace kelvara::test {

// The address comes from KELVARA_TEST_PIPEWIRE_SERVER for PipeWire and from PULSE_SERVER for
// PulseAudio; both sinks are read the same way for either kind.
LiveServer liveServer(SoundServer kind)
{
    LiveServer s;
    s.kind = kind;
    s.micSink = qEnvironmentVariable("KELVARA_TEST_PULSE_MIC_SINK");
    s.systemSink = qEnvironmentVariable("KELVARA_TEST_PULSE_SYSTEM_SINK");
    const bool pipeWire = kind == SoundServer::pipeWire;
    s.address = qEnvironmentVariable(pipeWire ? "KELVARA_TEST_PIPEWIRE_SERVER" : "PULSE_SERVER");
    if (pipeWire)
        s.runtimeDir = qEnvironmentVariable("KELVARA_TEST_PIPEWIRE_RUNTIME_DIR");
    // The runtime directory is not part of this check: only an empty sink or address sets
    // missingReason, preferring the harness's own error text over the generic one.
    if (s.micSink.isEmpty() || s.systemSink.isEmpty() || s.address.isEmpty()) {
        s.missingReason = qEnvironmentVariable(pipeWire ? "KELVARA_TEST_PIPEWIRE_ERROR" : "KELVARA_TEST_PULSE_ERROR");
        if (s.missingReason.isEmpty())
            s.missingReason = pipeWire ? QStringLiteral("KELVARA_TEST_PIPEWIRE_SERVER and the test sinks are not set")
                                       : QStringLiteral("PULSE_SERVER and the test sinks are not set");
    }
    return s;
}

// Both the old value and whether the variable was set at all are kept, so a variable that was
// unset comes back unset rather than set to an empty string.
UsingServer::UsingServer(const LiveServer& server)
    : pulseServer_(qgetenv("PULSE_SERVER"))
    , pipeWireRuntime_(qgetenv("PIPEWIRE_RUNTIME_DIR"))
    , hadPulseServer_(qEnvironmentVariableIsSet("PULSE_SERVER"))
    , hadPipeWireRuntime_(qEnvironmentVariableIsSet("PIPEWIRE_RUNTIME_DIR"))
{
    qputenv("PULSE_SERVER", server.address.toUtf8());
    // An empty runtimeDir, as liveServer leaves it for PulseAudio, leaves PIPEWIRE_RUNTIME_DIR as
    // it was.
    if (!server.runtimeDir.isEmpty())
        qputenv("PIPEWIRE_RUNTIME_DIR", server.runtimeDir.toUtf8());
}

UsingServer::~UsingServer()
{
    const auto restore = [](const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    restore("PULSE_SERVER", hadPulseServer_, pulseServer_);
    restore("PIPEWIRE_RUNTIME_DIR", hadPipeWireRuntime_, pipeWireRuntime_);
}

// The environment is switched only after the server has been checked; using_ belongs to the
// fixture, so the restore runs when the fixture is torn down.
void OnLiveServer::SetUp()
{
    server = liveServer(GetParam());
    KELVARA_REQUIRE_LIVE_SERVER(server);
    using_ = std::make_unique<UsingServer>(server);
}

std::string serverName(const ::testing::TestParamInfo<SoundServer>& info) { return toString(info.param); }

// The kind becomes the pactl verb, so "sink" gives "suspend-sink <name> 1"; true only when pactl
// exits with status 0.
bool suspend(const QString& kind, const QString& name, bool suspended)
{
    return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("suspend-") + kind, name,
                                                       suspended ? QStringLiteral("1") : QStringLiteral("0")}) == 0;
}

// index_ is the module index pactl prints, kept only when pactl finishes within 10 s with a normal
// exit and status 0; otherwise it stays empty and the destructor unloads nothing.
LoadedModule::LoadedModule(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    if (pactl.waitForFinished(10000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0)
        index_ = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

LoadedModule::~LoadedModule()
{
    if (loaded())
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), index_});
}

// An empty string when pactl does not finish within 10 s; its exit code is not checked, so the
// result is whatever it printed.
QString defaultDevice(const QString& kind)
{
    QProcess get;
    get.start(QStringLiteral("pactl"), {QStringLiteral("get-default-") + kind});
    return get.waitForFinished(10000) ? QString::fromUtf8(get.readAllStandardOutput()).trimmed() : QString();
}

// The current default is read before the new one is set, so the destructor puts it back even when
// setting failed, provided a default was found.
DefaultDevice::DefaultDevice(const QString& kind, const QString& name) : kind_(kind), before_(defaultDevice(kind))
{
    set_ = QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-") + kind_, name}) == 0;
}

DefaultDevice::~DefaultDevice()
{
    if (!before_.isEmpty())
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-") + kind_, before_});
}

// Asks about streams opened by this test process itself.
bool recordingTheMicrophone(PulseContext& context) { return recordingTheMicrophone(context, QCoreApplication::applicationPid()); }

bool recordingTheMicrophone(PulseContext& context, qint64 pid)
{
    struct Answer {
        std::mutex mutex;
        bool done = false;
        std::optional<PulseCaptureState> state;
    };
    // The answer is shared with the callback, so a reply arriving after the 10 s wait has given up
    // still writes into live memory; the mutex guards it across the context's thread and this one.
    const auto answer = std::make_shared<Answer>();
    context.requestCaptureState([answer](std::optional<PulseCaptureState> state) {
        std::lock_guard lock(answer->mutex);
        answer->state = std::move(state);
        answer->done = true;
    });
    const auto answered = [&] {
        std::lock_guard lock(answer->mutex);
        return answer->done;
    };
    if (!runUntil(answered, std::chrono::seconds(10)))
        return false;
    std::lock_guard lock(answer->mutex);
    // No state in the reply counts as not recording, just like no reply at all.
    if (!answer->state)
        return false;
    const PulseCaptureState& state = *answer->state;
    // True only when a stream of this pid records the current default source; a stream on any
    // other source does not count.
    const auto source = std::find_if(state.sources.begin(), state.sources.end(),
                                     [&](const PulseSourceInfo& s) { return s.name == state.defaultSourceName; });
    return source != state.sources.end() &&
           std::any_of(state.sourceOutputs.begin(), state.sourceOutputs.end(), [&](const PulseSourceOutputInfo& o) {
               return o.sourceIndex == source->index && o.pid == pid;
           });
}

bool sinkRunning(const QString& sink)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    if (!pactl.waitForFinished(10000))
        return false;
    // Lines of "pactl list short sinks" are tab-separated, with the name in field 1 and the state
    // in field 4; the first line naming the sink decides, and an unlisted sink gives false.
    for (const QByteArray& line : pactl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 5 && QString::fromUtf8(fields[1]) == sink)
            return fields[4].trimmed() == "RUNNING";
    }
    return false;
}

// A reader error gives 0, so a poll can simply wait for the count to grow past an earlier value.
qint64 headerFrames(const QString& path)
{
    try {
        return AudioFileReader::readInfo(path).frameCount;
    } catch (const AudioPlatformError&) {
        return 0;
    }
}

QString makeTone(const QString& dir, double frequencyHz, double seconds)
{
    // The file is named after the whole hertz, so 880.0 gives tone_880.wav and a second tone of
    // the same pitch in the same directory replaces it. sox writes a 48 kHz, 16-bit stereo sine at
    // half amplitude; an empty string means it failed.
    const QString path = QStringLiteral("%1/tone_%2.wav").arg(dir).arg(int(frequencyHz));
    const int rc = QProcess::execute(QStringLiteral("sox"),
                                     {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                                      QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                                      QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
                                      QStringLiteral("sine"), QString::number(frequencyHz), QStringLiteral("vol"),
                                      QStringLiteral("0.5")});
    return rc == 0 && QFile::exists(path) ? path : QString();
}

namespace {
QStringList paplayArguments(const QString& file, const QString& sink, int latencyMs)
{
    // For ("t.wav", "s", 20) this gives --latency-msec=20 --device=s t.wav; a latency of 0 or less
    // leaves paplay's own.
    QStringList arguments{QStringLiteral("--device=") + sink, file};
    if (latencyMs > 0)
        arguments.prepend(QStringLiteral("--latency-msec=%1").arg(latencyMs));
    return arguments;
}
} // namespace

Player::Player(const QString& file, const QString& sink, int latencyMs)
    : Player(QStringLiteral("paplay"), paplayArguments(file, sink, latencyMs))
{
}

Player::Player(const QString& program, const QStringList& arguments)
{
    // Detached so that the test thread never waits on it; stop() ends it by its own pid.
    QProcess::startDetached(program, arguments, QString(), &pid_);
}

Player::~Player() { stop(); }

// kill with signal 0 only probes; any error other than ESRCH, such as EPERM, still counts as
// running.
bool Player::playing() const
{
    // A detached process is no child of ours: it is gone once the system has reaped it.
    return pid_ > 0 && (::kill(pid_t(pid_), 0) == 0 || errno != ESRCH);
}

// The signal is sent without waiting; clearing pid_ makes playing() false at once and makes a
// second stop, or the destructor, do nothing.
void Player::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_t(pid_), SIGTERM);
    pid_ = 0;
}

QString writeClicks(const QString& path, double seconds, const std::vector<double>& clicksAt, double toneLevel, double stepHz)
{
    // The output is 48 kHz mono, with an optional 200 Hz bed at toneLevel. Each click is 960
    // samples (20 ms) at 0.8 amplitude and replaces the bed there; click k sounds at 1000 +
    // k·stepHz, so a step of 200 gives 1000, 1200, 1400 Hz, which clickNumber tells apart.
    std::vector<float> samples(size_t(48000 * seconds), 0.0f);
    for (size_t i = 0; toneLevel > 0 && i < samples.size(); ++i)
        samples[i] = float(toneLevel * std::sin(2 * M_PI * 200 * double(i) / 48000.0));
    for (size_t k = 0; k < clicksAt.size(); ++k) {
        const double frequencyHz = 1000 + double(k) * stepHz;
        for (int i = 0; i < 960; ++i)
            samples[size_t(clicksAt[k] * 48000) + size_t(i)] = float(0.8 * std::sin(2 * M_PI * frequencyHz * i / 48000.0));
    }
    AudioFileWriter writer(path, AudioFormat{48000, 1}, SampleEncoding::pcm16);
    writer.write(samples.data(), qint64(samples.size()));
    return path;
}

// Each reference gets a fresh file name. parec writes raw 32-bit float mono at 48 kHz, and the
// given environment chooses which server it records from.
ServerReference::ServerReference(const QString& source, const QString& dir, const QProcessEnvironment& environment)
    : path_(dir + QStringLiteral("/reference-%1.raw").arg(QUuid::createUuid().toString(QUuid::Id128)))
{
    QProcess parec;
    parec.setProgram(QStringLiteral("parec"));
    parec.setArguments({QStringLiteral("--device=") + source, QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                        QStringLiteral("--rate=48000"), QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=50"),
                        path_});
    parec.setProcessEnvironment(environment);
    parec.startDetached(&pid_);
}

ServerReference::~ServerReference() { stop(); }

// Derived from the file size: 768000 bytes / 4 / 48000 = 4 s.
double ServerReference::seconds() const { return double(QFileInfo(path_).size()) / sizeof(float) / 48000; }

// The file is read after at most 10 s of waiting, whether or not parec has gone by then.
AudioFileContents ServerReference::stop()
{
    if (pid_ > 0) {
        ::kill(pid_t(pid_), SIGTERM);
        // Detached: gone once the system has reaped it, its file written whole by then.
        runUntil([&] { return ::kill(pid_t(pid_), 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10));
        pid_ = 0;
    }
    return recorded();
}

// Integer division drops a trailing partial float; a file that cannot be opened gives no samples.
AudioFileContents ServerReference::recorded() const
{
    AudioFileContents c;
    c.format = AudioFormat{48000, 1};
    QFile file(path_);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        c.frameCount = qint64(bytes.size() / qsizetype(sizeof(float)));
        c.samples.resize(size_t(c.frameCount));
        std::memcpy(c.samples.data(), bytes.constData(), size_t(c.frameCount) * sizeof(float));
    }
    return c;
}

// An onset is a sample on the first channel at or above level that follows at least 0.2 s with
// none. At 48 kHz that is 9600 frames: loud at 1.0 s and 1.1 s gives one onset at 1.0 s, and loud
// again at 1.5 s gives another. lastLoud starts 0.2 s back so that a sound at frame 0 counts.
std::vector<double> clickOnsets(const AudioFileContents& c, float level)
{
    std::vector<double> onsets;
    const qint64 quiet = qint64(0.2 * c.format.sampleRate);
    qint64 lastLoud = -quiet;
    for (qint64 i = 0; i < c.frameCount; ++i) {
        if (std::abs(c.samples[size_t(i * c.format.channelCount)]) < level)
            continue;
        if (i - lastLoud >= quiet)
            onsets.push_back(double(i) / c.format.sampleRate);
        lastLoud = i;
    }
    return onsets;
}

// One 20 ms window from the onset is scored for each candidate frequency, the window being a
// single Goertzel block. A click is named only above a 0.5 share; a window cut short by the file's
// end holds no full block, scores 0 and gives -1.
int clickNumber(const AudioFileContents& c, double at, int clicks, double stepHz)
{
    std::vector<float> click;
    for (qint64 i = qint64(at * c.format.sampleRate), end = i + qint64(0.02 * c.format.sampleRate); i < std::min(end, c.frameCount); ++i)
        click.push_back(c.samples[size_t(i * c.format.channelCount)]);
    int best = -1;
    double bestShare = 0.5;
    for (int k = 0; k < clicks; ++k) {
        const double share = toneShare(click, int(c.format.sampleRate), 1000 + k * stepHz, 0.02);
        if (share > bestShare) {
            bestShare = share;
            best = k;
        }
    }
    return best;
}

// Entries stay -1 for clicks never heard; only the first onset taken for a number is kept.
std::vector<double> clicksByNumber(const AudioFileContents& c, int clicks, double stepHz)
{
    std::vector<double> at(size_t(clicks), -1);
    for (const double onset : clickOnsets(c)) {
        const int k = clickNumber(c, onset, clicks, stepHz);
        if (k >= 0 && at[size_t(k)] < 0)
            at[size_t(k)] = onset;
    }
    return at;
}

double rms(const std::vector<float>& mono)
{
    if (mono.empty())
        return 0;
    double sum = 0;
    for (float v : mono)
        sum += double(v) * v;
    return std::sqrt(sum / double(mono.size()));
}

double toneShare(const std::vector<float>& mono, int sampleRate, double frequencyHz, double blockSeconds)
{
    // Only whole blocks are measured, and a tail shorter than a block is ignored.
    const int block = int(sampleRate * blockSeconds);
    if (mono.empty() || block <= 0)
        return 0;
    // Goertzel over blocks: the tone's power in each block against the block's power.
    const double coeff = 2.0 * std::cos(2.0 * M_PI * frequencyHz / sampleRate);
    double tonePower = 0, totalPower = 0;
    for (size_t start = 0; start + size_t(block) <= mono.size(); start += size_t(block)) {
        double s1 = 0, s2 = 0, energy = 0;
        for (int i = 0; i < block; ++i) {
            const double x = mono[start + size_t(i)];
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += x * x;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        // A sine of amplitude A over N samples gives power (A·N/2)² and energy A²·N/2.
        tonePower += power * 2.0 / block;
        totalPower += energy;
    }
    return totalPower > 0 ? tonePower / totalPower : 0;
}

void playHeard(const QString& file, const QString& sink, const std::vector<float>& samples48k)
{
    Player player(file, sink);
    ASSERT_TRUE(player.started());
    // paplay ends once the sink has taken the last sample, however late a busy machine started
    // it; what the sink took then reaches the recording a block of its latency later.
    const auto seconds = std::chrono::milliseconds(qint64(samples48k.size() / 48));
    ASSERT_TRUE(runUntil([&] { return !player.playing(); }, seconds + std::chrono::seconds(30))) << "paplay never ended";
    // A condition that is never true makes this a full 800 ms wait for what the sink took last to
    // reach the recording.
    runUntil([] { return false; }, std::chrono::milliseconds(800));
}

} // namespace kelvara::test
