#pragma once

#include "platform/audio/AudioInputEngine.h"

#include <QString>

#include <condition_variable>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class FakeInputEngine;

// A scriptable microphone for tests and benchmarks: the "hardware" behind any number of fake
// engines. Tests play audio into it (on the calling thread, which stands for the audio thread),
// make engines fail to start, switch the input format, stall delivery or fire configuration
// changes.
class FakeAudioInput {
public:
    explicit FakeAudioInput(AudioFormat format = AudioFormat{48000, 1});
    ~FakeAudioInput();

    // Engines for the capture; each one shares this input.
    std::unique_ptr<AudioInputEngine> makeEngine();

    // Plays interleaved samples in the current format to every started, tapped engine (cut into
    // the tap's buffer size, or the packet sizes set). Returns the frames delivered: 0 when no
    // engine takes them (none running, paused, stalled, or started with a format that no longer
    // holds).
    qint64 play(const std::vector<float>& interleaved);
    qint64 playTone(double frequencyHz, double amplitude, double seconds);
    qint64 playSilence(double seconds);
    // Plays a sound file; it must have the current format. Throws AudioPlatformError otherwise.
    qint64 playFile(const QString& path);

    // Every play from now on is cut into packets of these frame counts in turn, starting again
    // with each play, as a sound server hands on whatever it holds (0: an empty buffer). Empty, or
    // no count above 0: the tap's buffer size.
    void setPacketFrames(std::vector<qint64> frames);

    // The format of the input from now on. Running engines keep running in their old format but no
    // longer receive audio, as after a device switch; configuration changes fire when notify is set.
    void setFormat(AudioFormat format, bool notify = true);
    AudioFormat format() const;
    // The next count start() calls fail (with text as the error).
    void failNextStarts(int count, const QString& text = QStringLiteral("Audio engine failed to start"));
    // Engines run but receive nothing while stalled.
    void setStalled(bool stalled);
    // start() blocks until releaseStarts() (a server slow to deliver the first buffer). A real
    // safety bound of a minute keeps a broken test from hanging.
    void holdStarts(bool hold);
    void releaseStarts();
    // Starts that are blocked inside start() now.
    int startsWaiting() const;
    // stop() blocks until releaseStops() (a stream slow to be taken down), with the same bound.
    void holdStops(bool hold);
    void releaseStops();
    // setInputDevice(id) answers status (default 0 for every device).
    void setDeviceStatus(AudioDeviceId id, int status);
    // The sound server stops answering (or answers again): setInputDevice, inputFormat, start and
    // pause throw an AudioPlatformError that is isServerUnreachable, as after the server's time-out
    // (a pause holds the delivery all the same).
    void setServerUnreachable(bool unreachable);
    // Calls the configuration-change handler of every live engine, on the calling thread.
    void fireConfigurationChange();
    // The device is gone: running engines stop delivering and report not running; a change fires.
    void disconnect();
    // The server drops every engine's connection, as when it dies or restarts: as disconnect(),
    // and the engines report lostServer(). A server may be back at once (new engines work) or not
    // (setServerUnreachable).
    void dropConnection();
    // Plays from now on are paced as a sound server's (see AudioBuffer::paced): everything one
    // play hands over counts as delivered at once, its end heard now.
    void setPaced(bool paced);
    // Buffers from now on carry the server's count (AudioBuffer::serverWrittenFrames): all an
    // engine was handed since it started, as answered when each play's buffers are handed over.
    void setCounted(bool counted);
    // The server moved the engines' streams to another device: their next buffer comes after a
    // gap (AudioBuffer::afterGap).
    void moveToAnotherDevice();

    int enginesMade() const;
    int startCalls() const;
    int stopCalls() const;
    int liveEngines() const;
    // The device the last started engine records from (nothing: the default input).
    std::optional<AudioDeviceId> lastStartedDevice() const;

private:
    friend class FakeInputEngine;
    void remove(FakeInputEngine* engine);

    mutable std::recursive_mutex mutex_;
    std::condition_variable_any startsReleased_;
    bool holdStarts_ = false;
    quint64 startGeneration_ = 0;
    int startsWaiting_ = 0;
    std::condition_variable_any stopsReleased_;
    bool holdStops_ = false;
    quint64 stopGeneration_ = 0;
    AudioFormat format_;
    std::vector<FakeInputEngine*> engines_;
    std::map<AudioDeviceId, int> deviceStatus_;
    bool serverUnreachable_ = false;
    int failStarts_ = 0;
    QString failText_;
    bool stalled_ = false;
    bool paced_ = false;
    bool counted_ = false;
    std::vector<qint64> packetFrames_;
    int enginesMade_ = 0;
    int startCalls_ = 0;
    int stopCalls_ = 0;
    std::optional<AudioDeviceId> lastStartedDevice_;
};

// One engine of a FakeAudioInput.
class FakeInputEngine : public AudioInputEngine {
public:
    explicit FakeInputEngine(FakeAudioInput& input);
    ~FakeInputEngine() override;

    int setInputDevice(AudioDeviceId id) override;
    AudioFormat inputFormat() override;
    void installTap(int framesPerBuffer, BufferHandler handler) override;
    void removeTap() override;
    void start() override;
    void pause() override;
    void stop() override;
    bool isRunning() const override;
    void setConfigurationChangeHandler(ChangeHandler handler) override;
    bool lostServer() const override;

private:
    friend class FakeAudioInput;
    // Throws when the input's server is unreachable; input_.mutex_ held.
    void checkServerLocked() const;

    FakeAudioInput& input_;
    std::optional<AudioDeviceId> device_;
    BufferHandler tap_;
    int framesPerBuffer_ = 4096;
    ChangeHandler onChange_;
    bool running_ = false;
    bool paused_ = false;
    bool lost_ = false;
    bool lostServer_ = false;
    AudioFormat startedFormat_;
    bool gapBeforeNext_ = false;
    qint64 writtenFrames_ = 0; // the server's count for it
};

} // namespace kelvara
