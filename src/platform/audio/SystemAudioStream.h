#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioPlatformError.h"

#include <functional>

namespace kelvara {

// The computer's audio output (the other side of a call) as one stream of 48 kHz stereo float
// buffers. The system-audio capture makes a fresh stream for each recording.
//
// Linux implementation (PulseAudio): a record stream on the monitor source of the server's default
// sink (server info's default_sink_name + its monitor_source_name), sample format FLOAT32NE, 48000
// Hz, 2 channels, so the server converts whatever the sink runs at. Buffers go to onBuffer on the
// pa_threaded_mainloop thread. PA_CONTEXT_NOAUTOSPAWN; every wait bounded (start gives up after
// about 5 s with an error). No default sink: AudioPlatformError("No audio output device found.").
// A stream that fails or is killed after start calls onUnexpectedStop once, from any thread.
class SystemAudioStream {
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using StopHandler = std::function<void(const AudioPlatformError&)>;

    virtual ~SystemAudioStream() = default;

    // Starts and returns once the stream runs, or throws AudioPlatformError. The first buffers
    // may come later: a monitor delivers nothing before its sink's next render, up to the sink's
    // latency (2 s for an idle one) away. Blocks its caller, but never longer than its own bound.
    // The handlers stay installed until stop().
    virtual void start(BufferHandler onBuffer, StopHandler onUnexpectedStop) = 0;
    // Stops; once it returns neither handler runs again. Safe when not started; bounded.
    virtual void stop() = 0;
    // The format of the buffers: 48000 Hz, 2 channels.
    static AudioFormat deliveredFormat() { return AudioFormat{48000, 2}; }
};

} // namespace kelvara
