#pragma once

#include "core/common/TaskPool.h"
#include "core/dictation/DictationAudioCapturing.h"
#include "platform/audio/AudioInputDevice.h"
#include "platform/audio/AudioInputEngine.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

class AudioPermissionProbe;

// Records one Speak session from the microphone into "<UUID>.caf" (float, in the input's own
// rate and channels, no conversion) under a private folder, and hands the file over at the stop.
//
// Threads: operations and completions on the main thread; the engine start (which blocks on the
// sound server) on the task pool; the tap only hands each buffer to the serial queue
// "com.kelvara.dictation.audiofile", which alone writes the file.
//
// One session at a time, held from the moment a start begins. A cancel releases it at once; a start
// that was cancelled meanwhile stops its own engine and removes its own file when it completes, and
// touches no newer session. A start that cannot reach the sound server fails with
// soundServerNotResponding; other device, engine and file failures with microphoneUnavailable.
//
// The folder is made 0700; a folder that is a link, not a folder, or not ours fails the start. The
// sweep removes links it finds, never what they point to.
class DictationAudioCaptureService : public DictationAudioCapturing {
public:
    using EngineFactory = std::function<std::unique_ptr<AudioInputEngine>()>;
    using SelectedDevice = std::function<std::optional<AudioDeviceId>()>;

    static constexpr int tapBufferFrames = 4096;

    static DictationAudioCaptureService& shared();
    // $XDG_RUNTIME_DIR (or Qt's private fallback) + "/KelvaraDictation".
    static QString defaultBaseDirectory();

    // Sweeps baseDirectory at once.
    DictationAudioCaptureService(QString baseDirectory, EngineFactory makeEngine, SelectedDevice selectedDevice,
                                 AudioPermissionProbe& permissions);
    ~DictationAudioCaptureService() override;

    bool isCapturing() const override;
    void startSession(const QUuid& id, StartCompletion done) override;
    void stopSession(const QUuid& id, StopCompletion done) override;
    void cancelSession() override;

    // Removes the folder with every leftover recording; nothing while a session is held.
    void sweepStaleRecordings();

    const QString& baseDirectory() const { return baseDirectory_; }
    // The file path of session id.
    QString recordingPath(const QUuid& id) const;

private:
    struct Attempt;

    void proceed(const std::shared_ptr<Attempt>& attempt, StartCompletion done);
    void finishStart(const std::shared_ptr<Attempt>& attempt, StartCompletion done);
    // Creates the folder 0700, or throws when it cannot or it is not a folder of ours.
    static void prepareFolderAt(const QString& base);
    // Stops the attempt's engine, closes its file (after its queued writes) and removes it.
    static void tearDown(Attempt& attempt, SerialQueue* queue);

    QString baseDirectory_;
    EngineFactory makeEngine_;
    SelectedDevice selectedDevice_;
    AudioPermissionProbe& permissions_;
    std::shared_ptr<Attempt> active_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<SerialQueue> audioFileQueue_ = std::make_shared<SerialQueue>("com.kelvara.dictation.audiofile");
};

} // namespace kelvara
