#pragma once

#include "platform/audio/SystemAudioStream.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvara {

class Clock;
class PulseContext;
class PulseRecordStream;

// The default sink's monitor on PulseAudio (see SystemAudioStream for the contract). When the
// default sink changes, or the server moves the stream away (its sink went away), the stream is
// moved to the new default sink's monitor, so the other side stays captured after headphones are
// plugged in or removed; what it hands over meanwhile from a source that is no monitor (PulseAudio
// first puts such a stream on the default source, the microphone) is left out, a gap like the
// move's own. start returns once the first samples arrived; a monitor still silent at the time-out
// is kept recording (logged), since giving up would lose the whole side. start and stop from any
// thread but PulseAudio's own.
class PulseSystemAudioStream : public SystemAudioStream {
public:
    struct Options {
        QString server;         // empty: the usual server lookup
        qint64 timeoutMs = 5000; // bound of the whole start
        Clock* clock = nullptr;  // nullptr: the system clock
    };
    explicit PulseSystemAudioStream(Options options);
    PulseSystemAudioStream() : PulseSystemAudioStream(Options{}) {}
    ~PulseSystemAudioStream() override;

    void start(BufferHandler onBuffer, StopHandler onUnexpectedStop) override;
    void stop() override;

    // The monitor source recorded now; empty when not running.
    QString sourceName() const;

private:
    void followDefaultSink();

    Options options_;
    mutable std::mutex mutex_; // callers only; PulseAudio's thread never takes it
    std::unique_ptr<PulseContext> context_;
    std::unique_ptr<PulseRecordStream> stream_;
    // What the context's handlers may touch: set before the stream starts, cleared before it stops.
    std::atomic<PulseRecordStream*> live_{nullptr};
    std::atomic<bool> stopReported_{false};
    // PulseAudio's thread only: the stream sits on a source that is no output's monitor.
    bool parked_ = false;
    // PulseAudio's thread only: the stretches of the server's count (frames) that a parked stream
    // was handed and left out, oldest first; they are no part of the system audio's count.
    struct LeftOut {
        qint64 from = 0;
        qint64 to = 0;
    };
    std::vector<LeftOut> leftOut_;
};

} // namespace kelvara
