#pragma once

#include <QObject>

#include <map>
#include <vector>

namespace kelvara {

// Who is using the microphone right now.
struct MicrophoneActivitySnapshot {
    bool hasInputDevice = false; // a default source that is not a monitor exists
    bool inUse = false;          // an uncorked record stream on the default source, any client, ours included
    // Processes with an uncorked record stream on any source that is not a monitor.
    std::vector<qint64> capturingPids;
    // For capturing processes, when their earliest such stream began as the server numbers its
    // streams (a later stream has a larger number). A process missing here began at an unknown time.
    std::map<qint64, quint64> captureOrder;
    // The sound server is gone: nobody's use of the microphone is known, and the fields above say
    // nothing about it.
    bool soundServerAway = false;

    bool operator==(const MicrophoneActivitySnapshot&) const = default;
};

// Microphone use by any process.
//
// Linux implementation (PulseAudio): a connection of its own that follows source outputs, sources
// and the server's defaults, keeps the snapshot fresh on PulseAudio's thread and reconnects when the
// server comes back. A stream's process is the one its properties name (the server's
// pipewire.sec.pid, else application.process.id); for a stream that names none (a client of
// PipeWire's own API) it is the one its client names.
class MicrophoneActivity : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~MicrophoneActivity() override = default;

    // The sound server's microphone use. Created on first use; main thread.
    static MicrophoneActivity& system();

    // Begins following the server; idempotent. Main thread; never waits on the server.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The latest state; never waits. Any thread.
    virtual MicrophoneActivitySnapshot snapshot() const = 0;

signals:
    // inUse changed (also when the default source changed to one in another state). Main thread.
    void activityChanged(bool inUse);
    // The capturing processes changed. Main thread.
    void capturingChanged();
};

} // namespace kelvara
