#pragma once

#include <QObject>

#include <vector>

namespace kelvara {

// Who is using the microphone right now.
struct MicrophoneActivitySnapshot {
    bool hasInputDevice = false; // a default source that is not a monitor exists
    bool inUse = false;          // an uncorked record stream on the default source, any client, ours included
    // Processes with an uncorked record stream on any source that is not a monitor.
    std::vector<qint64> capturingPids;

    bool operator==(const MicrophoneActivitySnapshot&) const = default;
};

// Microphone use by any process.
//
// Linux implementation (PulseAudio): a connection of its own that follows source outputs, sources
// and the server's defaults, keeps the snapshot fresh on PulseAudio's thread and reconnects when the
// server comes back. A stream's process is the server's pipewire.sec.pid, else the client's
// application.process.id.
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
