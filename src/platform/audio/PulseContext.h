#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioPlatformError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class Clock;
class PulseRecordStream;
struct PulseConnection;

// A failure to reach or use the PulseAudio server (or pipewire-pulse); the text says what failed,
// the status is PulseAudio's error number (PA_ERR_*) or -1. A refused or lost connection and a
// server that did not answer in time count as the server being unreachable.
class PulseError : public AudioPlatformError {
public:
    explicit PulseError(QString text, int status = -1);
};

struct PulseServerInfo {
    QString serverName;
    QString serverVersion;
    QString defaultSinkName;   // empty when the server has no sink
    QString defaultSourceName; // empty when the server has no source
};

struct PulseSourceInfo {
    QString name;        // persistent across restarts of the server
    QString description; // what a person reads
    bool isMonitor = false;
    quint32 index = 0;   // valid while the server runs
    int sampleRate = 0;
    int channels = 0;
};

struct PulseSinkInfo {
    QString name;
    QString description;
    QString monitorSourceName;
};

// A record stream of any client, as the server lists it.
struct PulseSourceOutputInfo {
    quint32 index = 0;
    quint32 sourceIndex = 0;
    bool corked = false;
    // The process behind it: the server's pipewire.sec.pid, else application.process.id; 0 unknown.
    qint64 pid = 0;
};

// Who records from which source, read in one go.
struct PulseCaptureState {
    QString defaultSourceName;
    std::vector<PulseSourceInfo> sources;
    std::vector<PulseSourceOutputInfo> sourceOutputs;
};

// What a subscription reports; delivered on PulseAudio's thread. SourceOutputsChanged only for
// subscriptions that ask for record streams.
enum class PulseEvent { SourcesChanged, SinksChanged, DefaultsChanged, ConnectionLost, SourceOutputsChanged };
QString toString(PulseEvent event);

// What happens to a running record stream besides its data: the server moved it to another source
// (its device went away or was switched), or it ended without being asked to.
enum class PulseStreamEvent { Moved, Ended };
QString toString(PulseStreamEvent event);

// One client connection to the sound server with its own event thread (pa_threaded_mainloop).
// Never spawns a server. Every call that waits for the server is bounded by the time-out and
// throws PulseError when the server refuses, fails or stays silent. Callable from any thread
// except PulseAudio's own (callbacks must not call back into it).
class PulseContext {
public:
    struct Options {
        QString server;                             // empty: the usual lookup (PULSE_SERVER, runtime folder)
        QString clientName = QStringLiteral("Kelvara");
        // What a session manager (WirePlumber, PulseAudio's stream restore) keys the device, volume
        // and mute it saves for this client's streams by: streams meant for different devices need
        // ids of their own, or the choice saved for one is applied to the next.
        QString applicationId = QStringLiteral("com.kelvara");
        qint64 timeoutMs = 5000;                    // bound of the connection and of each request
        Clock* clock = nullptr;                     // nullptr: the system clock
    };

    // Connects; throws PulseError when no server answers within the time-out.
    explicit PulseContext(Options options);
    PulseContext() : PulseContext(Options{}) {}
    // Disconnects and ends the event thread once the last stream opened here is gone too.
    ~PulseContext();
    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // False once the server went away or refused the connection later on.
    bool isConnected() const;
    // Bounds every later wait of this context (and its streams) by an absolute time of its clock
    // as well, so that a sequence of requests gives up as a whole.
    void setDeadline(qint64 clockMs);
    // True on PulseAudio's own thread, where waiting for the server would deadlock: the waiting
    // calls throw there instead.
    bool onEventThread() const;
    // Default sink and source names and the server's identity.
    PulseServerInfo serverInfo();
    // Every source in the server's order, monitors included.
    std::vector<PulseSourceInfo> sources();
    // The sink of that name, or nothing when the server has none by that name.
    std::optional<PulseSinkInfo> sink(const QString& name);

    // Reports source, sink and default changes and the loss of the connection. The handler runs on
    // PulseAudio's thread with its lock held: it must return quickly and never wait on another
    // thread (post to the main thread instead). One handler; setting another replaces it.
    // With sourceOutputs, record streams of every client are followed too, including their corking.
    void subscribe(std::function<void(PulseEvent)> handler, bool sourceOutputs = false);
    // Reads the default source, the sources and the record streams without waiting: done runs once
    // on PulseAudio's thread with the state, or with nothing when a request failed. Callable from
    // any thread, PulseAudio's own included (a subscription handler).
    void requestCaptureState(std::function<void(std::optional<PulseCaptureState>)> done);

    // Opens a record stream of 32-bit float interleaved samples and waits until it runs; throws
    // PulseError when the source is missing, the server refuses or stays silent.
    struct RecordOptions {
        QString source;          // empty: the server's default source
        int sampleRate = 0;      // 0: the source's own rate
        int channels = 0;        // 0: the source's own channels
        QString streamName = QStringLiteral("Recording");
        int fragmentFrames = 4096; // about this many frames per delivery
        // Both run on PulseAudio's thread with its lock held; see PulseRecordStream.
        std::function<void(const AudioBuffer& buffer)> onData;
        std::function<void(PulseStreamEvent event, const QString& detail)> onEvent;
    };
    std::unique_ptr<PulseRecordStream> record(const RecordOptions& options);

    qint64 timeoutMs() const;

private:
    std::shared_ptr<PulseConnection> connection_;
};

} // namespace kelvara
