#pragma once

#include "platform/audio/PulseContext.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

typedef struct pa_stream pa_stream;
typedef struct pa_operation pa_operation;
typedef struct pa_context pa_context;
typedef struct pa_server_info pa_server_info;

namespace kelvara {

// A running record stream of a PulseContext, made by PulseContext::record. Its data and event
// handlers run on PulseAudio's thread with the lock held: they must not wait on another thread
// that may itself be waiting for PulseAudio (the main thread in particular). Keeps the
// connection alive on its own, so it may outlive the context that opened it.
class PulseRecordStream {
public:
    ~PulseRecordStream();
    PulseRecordStream(const PulseRecordStream&) = delete;
    PulseRecordStream& operator=(const PulseRecordStream&) = delete;

    // Disconnects; once it returns no handler runs again. Idempotent; not on PulseAudio's thread.
    void stop();
    // Pauses or resumes the delivery at the server (bounded); throws PulseError.
    void setCorked(bool corked);
    // Asks the server to move the stream to another source (special names such as
    // "@DEFAULT_MONITOR@" included) without waiting for the answer. Only from a handler of this
    // stream or its context, which run with PulseAudio's lock held.
    void moveLocked(const QString& source);
    // The same from any other thread.
    void move(const QString& source);
    // Moves the stream to the default sink's monitor unless it is there already: the server's
    // special name never equals the stream's source, and PipeWire re-links a stream moved to where
    // it is, losing a moment of it. Asks the server for its default sink without waiting; only
    // from a handler of this stream or its context, or after taking PulseAudio's lock.
    void followDefaultMonitorLocked();
    void followDefaultMonitor();
    // True from the start until stop() or until the server ended the stream.
    bool isRunning() const;
    // Waits until the server has delivered the first samples: a new stream on the monitor of an
    // idle sink gets none until that sink renders again, which on a null sink takes up to its
    // 2-second latency. False when the stream ended or the context's time-out passed first. Not on
    // PulseAudio's thread.
    bool waitUntilDelivering();

    // The format actually delivered (32-bit float, interleaved) and the source in use.
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }
    QString sourceName() const;

private:
    friend class PulseContext;
    PulseRecordStream(std::shared_ptr<PulseConnection> connection, PulseContext::RecordOptions options);
    void start();
    void teardownLocked();

    static void stateCallback(pa_stream* stream, void* self);
    static void readCallback(pa_stream* stream, size_t bytes, void* self);
    static void movedCallback(pa_stream* stream, void* self);
    static void defaultSinkCallback(pa_context* context, const pa_server_info* info, void* self);

    std::shared_ptr<PulseConnection> connection_;
    PulseContext::RecordOptions options_;
    pa_stream* stream_ = nullptr;           // under PulseAudio's lock
    std::atomic<int> state_{0};             // pa_stream_state_t
    std::atomic<bool> stopping_{false};
    std::atomic<bool> delivering_{false};
    std::atomic<int> sampleRate_{0};        // set on PulseAudio's thread when the stream runs
    std::atomic<int> channels_{0};
    QString sourceName_;                    // under PulseAudio's lock once running
    std::vector<float> scratch_;            // PulseAudio's thread only
    bool gapBeforeNext_ = false;            // likewise: a move or a hole since the last buffer
    pa_operation* timingUpdate_ = nullptr;  // under PulseAudio's lock: the server's count being asked for
    pa_operation* defaultSinkQuery_ = nullptr; // likewise: the default sink being asked for
};

} // namespace kelvara
