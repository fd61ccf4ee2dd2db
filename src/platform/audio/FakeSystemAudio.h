#pragma once

#include "platform/audio/SystemAudioStream.h"

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class FakeSystemAudioStream;

// A scriptable system-audio output for tests and benchmarks: the source behind fake streams. Tests
// play 48 kHz stereo audio into it (on the calling thread, which stands for the stream's thread),
// make starts fail or hang until released, and end a stream unexpectedly.
class FakeSystemAudio {
public:
    FakeSystemAudio();
    ~FakeSystemAudio();

    std::unique_ptr<SystemAudioStream> makeStream();

    // Plays interleaved 48 kHz stereo samples to every started stream in pieces of bufferFrames;
    // returns the frames delivered (0 when no stream runs).
    qint64 play(const std::vector<float>& interleaved, qint64 bufferFrames = 1024);
    qint64 playTone(double frequencyHz, double amplitude, double seconds);
    qint64 playSilence(double seconds);
    // Plays a 48 kHz stereo sound file; throws AudioPlatformError for another format.
    qint64 playFile(const QString& path);

    // Plays from now on are paced as a sound server's (see AudioBuffer::paced): everything one
    // play hands over counts as delivered at once, its end heard now.
    void setPaced(bool paced);
    // Buffers from now on carry the server's count (AudioBuffer::serverWrittenFrames): all a
    // stream was handed since it started, as answered when each play's buffers are handed over.
    void setCounted(bool counted);
    // The server moved the streams to another device: their next buffer comes after a gap (see
    // AudioBuffer::afterGap).
    void moveToAnotherDevice();
    // Starts fail with text until cleared.
    void setStartFailure(std::optional<QString> text);
    // Starts fail as on a sound server that does not answer (an AudioPlatformError that is
    // isServerUnreachable), until cleared.
    void setServerUnreachable(bool unreachable);
    // Starts block until releaseStarts() (a server that does not answer). A real safety bound of a
    // minute keeps a broken test from hanging.
    void holdStarts(bool hold);
    void releaseStarts();
    // Stops block until releaseStops().
    void holdStops(bool hold);
    void releaseStops();
    // Every running stream ends with text, as a server dropping the stream would.
    void endUnexpectedly(const QString& text);
    // Streams end with text while they start, before start() returns (until cleared).
    void setEndDuringStart(std::optional<QString> text);

    bool isStreaming() const;
    int startCalls() const;
    int stopCalls() const;
    // Starts that are blocked inside start() now.
    int startsWaiting() const;

private:
    friend class FakeSystemAudioStream;
    void remove(FakeSystemAudioStream* stream);

    mutable std::recursive_mutex mutex_;
    std::condition_variable_any cv_;
    std::vector<FakeSystemAudioStream*> streams_;
    std::optional<QString> startFailure_;
    bool serverUnreachable_ = false;
    bool paced_ = false;
    bool counted_ = false;
    std::optional<QString> endDuringStart_;
    bool holdStarts_ = false;
    quint64 startGeneration_ = 0;
    bool holdStops_ = false;
    quint64 stopGeneration_ = 0;
    int startCalls_ = 0;
    int stopCalls_ = 0;
    int startsWaiting_ = 0;
};

class FakeSystemAudioStream : public SystemAudioStream {
public:
    explicit FakeSystemAudioStream(FakeSystemAudio& source);
    ~FakeSystemAudioStream() override;
    void start(BufferHandler onBuffer, StopHandler onUnexpectedStop) override;
    void stop() override;

private:
    friend class FakeSystemAudio;
    FakeSystemAudio& source_;
    BufferHandler onBuffer_;
    StopHandler onStop_;
    bool running_ = false;
    bool gapBeforeNext_ = false;
    qint64 writtenFrames_ = 0; // the server's count for it
};

} // namespace kelvara
