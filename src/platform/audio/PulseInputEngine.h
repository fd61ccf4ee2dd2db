#pragma once

#include "platform/audio/AudioInputEngine.h"

#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace kelvara {

class Clock;
class PulseContext;
class PulseRecordStream;

// The microphone on PulseAudio (see AudioInputEngine for the contract). The public operations may
// be called from any thread but PulseAudio's own; the tap and the change handler run on
// PulseAudio's thread with its lock held, so they must not call back into the engine. start() of
// a new stream returns once the source delivers (or, silent, at the time-out).
//
// The stream always names its source, the default one included, and follows a new default by
// moving itself: a session manager places a stream that names no source where it saved one of the
// same id, which may be any device at all. A stream on a chosen source is moved back to it when
// the server moves it elsewhere while that source exists.
class PulseInputEngine : public AudioInputEngine {
public:
    struct Options {
        QString server;         // empty: the usual server lookup
        qint64 timeoutMs = 5000;
        Clock* clock = nullptr; // nullptr: the system clock
        // Who records, as the server lists it; the id keeps what a session manager saves for these
        // streams apart from the other streams of this program (see PulseContext::Options).
        QString clientName = QStringLiteral("Kelvara microphone");
        QString applicationId = QStringLiteral("com.kelvara.microphone");
    };
    explicit PulseInputEngine(Options options);
    PulseInputEngine() : PulseInputEngine(Options{}) {}
    ~PulseInputEngine() override;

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
    QString deviceUid() const override { return sourceName(); }

    // The source the engine records from (or will: empty means the default source).
    QString sourceName() const;

private:
    PulseContext& contextLocked();
    void dropStreamLocked();
    void deliver(const AudioBuffer& buffer);
    // On PulseAudio's thread, the stream having been moved off place to movedTo.
    void moveBack(const QString& place, const QString& movedTo);
    void configurationChanged();

    Options options_;
    // Held by callers for every server request; PulseAudio's thread never takes it.
    mutable std::mutex mutex_;
    std::unique_ptr<PulseContext> context_;
    std::unique_ptr<PulseRecordStream> stream_;
    // stream_, for the handlers on PulseAudio's thread that keep it on its source.
    std::atomic<PulseRecordStream*> keptInPlace_{nullptr};
    // When the current stream was moved back (PulseAudio's thread, reset by start()).
    static constexpr qint64 moveBackWindowMs = 10'000;
    static constexpr size_t maxMovesBackInWindow = 5;
    std::deque<qint64> movesBack_;
    QString sourceName_;
    bool paused_ = false;

    // Held while the tap runs, so that removing it or pausing waits for a running delivery.
    std::mutex tapMutex_;
    BufferHandler tap_;
    int framesPerBuffer_ = 4096;
    bool delivering_ = false;

    std::mutex changeMutex_;
    ChangeHandler changeHandler_;
};

} // namespace kelvara
