#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "support/SoundServers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioFileReader.h"

namespace kelvara {
class PulseContext;
}

namespace kelvara::test {

// A private server that scripts/services.sh starts for the live_audio tests: its address, its
// sinks, and why it is missing when it is.
struct LiveServer {
    SoundServer kind = SoundServer::pulseAudio;
    QString address;    // "unix:<socket>" of its PulseAudio protocol
    QString runtimeDir; // PipeWire's: where native clients (pw-cat, pw-link) find it
    QString micSink;    // played into, heard on the default source
    QString systemSink; // the default sink, heard on its monitor
    QString missingReason;
    bool available() const { return missingReason.isEmpty(); }
};
LiveServer liveServer(SoundServer kind = SoundServer::pulseAudio);

// In CI a missing server fails the test; elsewhere it skips with the reason.
#define KELVARA_REQUIRE_LIVE_SERVER(server)                                                          \
    do {                                                                                             \
        if (!(server).available()) {                                                                 \
            if (::kelvara::test::inCI())                                                             \
                FAIL() << "live_audio needs the test " << ::kelvara::test::toString((server).kind)    \
                       << " server: " << (server).missingReason.toStdString();                       \
            GTEST_SKIP() << "no test " << ::kelvara::test::toString((server).kind)                   \
                         << " server (run through scripts/test): " << (server).missingReason.toStdString(); \
        }                                                                                            \
    } while (0)

// While it lives, this process and the programs it starts (pactl, paplay) reach this server when
// they name none: the product's streams, the players and the tests' own queries alike.
class UsingServer {
public:
    explicit UsingServer(const LiveServer& server);
    ~UsingServer();
    UsingServer(const UsingServer&) = delete;
    UsingServer& operator=(const UsingServer&) = delete;

private:
    QByteArray pulseServer_, pipeWireRuntime_;
    bool hadPulseServer_ = false, hadPipeWireRuntime_ = false;
};

// A live test that runs once on each server (see KELVARA_ON_BOTH_SERVERS); the server is the
// default of everything the test starts from SetUp on.
class OnLiveServer : public ::testing::TestWithParam<SoundServer> {
protected:
    void SetUp() override;
    LiveServer server;

private:
    std::unique_ptr<UsingServer> using_;
};

// Name of a test's run on a server: "PulseAudio" or "PipeWire".
std::string serverName(const ::testing::TestParamInfo<SoundServer>& info);

// Runs each test of a suite (a fixture from OnLiveServer) on PulseAudio and on PipeWire.
#define KELVARA_ON_BOTH_SERVERS(Suite)                                                               \
    INSTANTIATE_TEST_SUITE_P(, Suite,                                                                \
                             ::testing::Values(::kelvara::test::SoundServer::pulseAudio,             \
                                               ::kelvara::test::SoundServer::pipeWire),              \
                             ::kelvara::test::serverName)

// Suspends or resumes a sink or a source of the test server (special names such as
// "@DEFAULT_SOURCE@" included); what it holds meanwhile is lost, as with a device that stalls.
bool suspend(const QString& kind, const QString& name, bool suspended);

// A module loaded into the test server (pactl load-module arguments) for as long as it lives.
class LoadedModule {
public:
    explicit LoadedModule(const QStringList& arguments);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    bool loaded() const { return !index_.isEmpty(); }

private:
    QString index_;
};

// The server's default sink or source ("sink", "source") for as long as it lives, the one before it
// again afterwards.
class DefaultDevice {
public:
    DefaultDevice(const QString& kind, const QString& name);
    ~DefaultDevice();
    DefaultDevice(const DefaultDevice&) = delete;
    DefaultDevice& operator=(const DefaultDevice&) = delete;
    bool set() const { return set_ && !before_.isEmpty(); }

private:
    QString kind_, before_;
    bool set_ = false;
};
// The default source ("System Default" follows it).
class DefaultSource : public DefaultDevice {
public:
    explicit DefaultSource(const QString& source) : DefaultDevice(QStringLiteral("source"), source) {}
};
// The default sink (the system audio follows its monitor).
class DefaultSink : public DefaultDevice {
public:
    explicit DefaultSink(const QString& sink) : DefaultDevice(QStringLiteral("sink"), sink) {}
};
// The server's default sink or source now; empty when pactl does not answer.
QString defaultDevice(const QString& kind);

// Whether this process has a record stream open on the server's default source: the capture's
// microphone, once its stream is open. The fake microphone's own module records the mic sink's
// monitor all along, so a list of every record stream says nothing about the capture's.
bool recordingTheMicrophone(PulseContext& context);
// The same for the process with this pid (a program the test started).
bool recordingTheMicrophone(PulseContext& context, qint64 pid);

// Whether the test server's sink plays a stream now (its state is RUNNING).
bool sinkRunning(const QString& sink);

// Frames in a chunk file's header; 0 while it cannot be read.
qint64 headerFrames(const QString& path);

// A stereo sine tone as a 48 kHz 16-bit WAV made with sox.
QString makeTone(const QString& dir, double frequencyHz, double seconds);

// paplay of a file into a sink, running until stopped (or until the file ends). latencyMs > 0
// asks for that latency, which the sink then renders ahead by at most; 0: paplay's default.
class Player {
public:
    Player(const QString& file, const QString& sink, int latencyMs = 0);
    // Another program that plays until it ends.
    Player(const QString& program, const QStringList& arguments);
    ~Player();
    void stop();
    bool started() const { return pid_ > 0; }
    // Until paplay has played the whole file (or was stopped).
    bool playing() const;

private:
    qint64 pid_ = 0;
};

// Plays a file of samples48k samples (48 kHz) into a sink and waits until it has been heard.
void playHeard(const QString& file, const QString& sink, const std::vector<float>& samples48k);

// A 48 kHz mono file of silence, or of a quiet 200 Hz tone, with a click (20 ms of 1 kHz) at each
// of the times given; returns the path. With a step, click k is of 1 kHz + k × step instead, so that
// each is known by its pitch wherever it lies.
QString writeClicks(const QString& path, double seconds, const std::vector<double>& clicksAt, double toneLevel = 0,
                    double stepHz = 0);
// Which click of such a file (its k) begins at `at` seconds of a track; -1 when none stands out.
int clickNumber(const AudioFileContents& c, double at, int clicks, double stepHz);
// Where each click of such a file lies in a track, by its number; -1 where it is missing.
std::vector<double> clicksByNumber(const AudioFileContents& c, int clicks, double stepHz);

// What the server itself hands over of one source, recorded beside the capture by the server's
// own client (parec) as 48 kHz mono: where a sound is missing from this too, the server lost it,
// whatever the capture did.
class ServerReference {
public:
    ServerReference(const QString& source, const QString& dir,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ServerReference();
    ServerReference(const ServerReference&) = delete;
    ServerReference& operator=(const ServerReference&) = delete;
    bool started() const { return pid_ > 0; }
    // Seconds recorded so far.
    double seconds() const;
    // What it holds so far, while it goes on.
    AudioFileContents recorded() const;
    // Ends the recording (once) and reads what it holds.
    AudioFileContents stop();

private:
    QString path_;
    qint64 pid_ = 0;
};

// Where each click of a track's first channel begins, in seconds: a sample of at least `level`
// after 0.2 s below it.
std::vector<double> clickOnsets(const AudioFileContents& c, float level = 0.3f);

// Mean power of a mono signal at one frequency (Goertzel), relative to its total power: near 1
// for a pure tone of that frequency, near 0 for other tones and silence. Judged over blocks of
// 100 ms, or as long as given (a short block tells frequencies less finely apart).
double toneShare(const std::vector<float>& mono, int sampleRate, double frequencyHz, double blockSeconds = 0.1);
double rms(const std::vector<float>& mono);

} // namespace kelvara::test
