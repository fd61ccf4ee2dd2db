#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioInputDevice.h"

#include <QString>

#include <functional>

namespace kelvara {

// The microphone: an audio engine with one input tap. The capture makes a fresh engine for every
// recording and every device recovery, points it at a device (or leaves the default input), asks
// for its format, installs the tap, starts, pauses and stops it.
//
// Linux implementation (PulseAudio): one record stream on the chosen source (setInputDevice) or
// the server's default source, opened as FLOAT32NE with the source's own rate and channel count
// (that is inputFormat()). Buffers go to the tap handler on the pa_threaded_mainloop thread as the
// server hands them on: mostly about framesPerBuffer frames, at times only a frame or two. Context
// flag PA_CONTEXT_NOAUTOSPAWN; every wait for the server is bounded (a few seconds) and ends in an
// AudioPlatformError, never a hang. The source going away, the default source changing while no
// device was chosen, a format change, or the stream failing call the configuration-change handler
// (from any thread) and leave isRunning() false once the stream no longer delivers.
class AudioInputEngine {
public:
    using BufferHandler = std::function<void(const AudioBuffer&)>;
    using ChangeHandler = std::function<void()>;

    virtual ~AudioInputEngine() = default;

    // Records from device id from the next start() on. 0 when the device will be used; otherwise
    // a non-zero platform status (e.g. a PulseAudio error number), and the engine keeps the
    // default input. Throws AudioPlatformError (isServerUnreachable) when the sound server cannot
    // be reached. Call before start(). Bounded.
    virtual int setInputDevice(AudioDeviceId id) = 0;
    // The format the tap will deliver: the input's own rate and channel count; an invalid format
    // (rate 0 or no channels) when the server has no usable input. Throws AudioPlatformError
    // (isServerUnreachable) when the sound server cannot be reached, so that a server that is
    // down or hung is not taken for a device without a format. Bounded.
    virtual AudioFormat inputFormat() = 0;
    // Installs the single tap, replacing any: handler receives interleaved float buffers of about
    // framesPerBuffer frames (at times far fewer) on the engine's audio thread. The handler never
    // waits on the main thread.
    virtual void installTap(int framesPerBuffer, BufferHandler handler) = 0;
    // Removes the tap; once it returns the handler is not running and will not run again.
    virtual void removeTap() = 0;
    // Starts delivery, or resumes it after pause(). Throws AudioPlatformError (no server, no
    // source, stream refused); bounded.
    virtual void start() = 0;
    // Holds delivery; the tap stays; start() resumes. No handler runs once it returns, even when it
    // throws: AudioPlatformError (isServerUnreachable) when the sound server did not answer, so
    // that a caller can say so; delivery is held at this side all the same. Bounded.
    virtual void pause() = 0;
    // Stops delivery for good; no handler runs once it returns. Safe to call when not running.
    virtual void stop() = 0;
    // Started, not paused, not stopped, and the stream still delivers.
    virtual bool isRunning() const = 0;
    // handler is called, from any thread, when the input's configuration changes (see above).
    virtual void setConfigurationChangeHandler(ChangeHandler handler) = 0;
    // The sound server dropped the engine's connection (it died or restarted): the stream ended
    // with it, which is the server's loss, not a change of the device, however soon it is back.
    virtual bool lostServer() const = 0;
    // The uid of the device the stream is on now, which the server may have moved it from the one
    // asked for; empty when not known.
    virtual QString deviceUid() const { return {}; }
};

} // namespace kelvara
