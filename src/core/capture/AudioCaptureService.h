#pragma once

#include "core/capture/AudioCaptureDelegate.h"
#include "core/capture/AudioConfigChangeGovernor.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/SideTrack.h"
#include "core/common/Clock.h"
#include "core/common/TaskPool.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/AudioInputEngine.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

class AudioLevelMonitor;
class AudioPermissionProbe;
class AudioTapService;
class MicrophoneManager;
class NotificationPanel;

// Records one meeting at a time: the microphone converted to 16 kHz mono 16-bit in 30-second
// "chunk_%03d.wav" files, and beside it the system audio (AudioTapService) in chunks of the same
// index. Microphone chunk 0 starts with the engine's first buffer; the system side's first chunk
// begins with as much silence as the microphone had recorded when it came up, so the two line up.
// Every 30 s it opens chunk k + 1, switches the system audio to k + 1, then reports chunk k; the
// beat goes on through a pause, which the microphone's chunks hold as silence while the system
// audio keeps recording, so the two sides stay in step and chunk k still starts at k × 30 s.
// Refuses to start, or ends at a rotation or a write that finds the disk full, below 500 MiB free
// where the chunks are written; ends after four hours of recording (paused time not counted).
// Recovers the microphone after device changes. When the sound server goes away (however briefly:
// a stream that ended with its connection), or no usable microphone is left after a recovery, the
// microphone waits and records silence meanwhile: it is brought back once a server offers a usable
// source again (paused: at Resume); the system audio reopens by itself. A side whose server stalls
// is held to the clock (TrackPace). Reports to its delegate.
//
// Threads: state, timers, pause, resume, stop and device handling on the main thread; the start
// on a background thread, which holds no lock the main thread takes while it waits for the sound
// server; the engine's audio thread converts and meters each buffer and hands the converted
// audio, about 200 ms at a time, to the serial queue "com.kelvara.audiofile", which alone touches
// the chunk file. Chunk headers follow every write: a killed process leaves readable chunks
// missing at most the last batch.
class AudioCaptureService : public QObject {
    Q_OBJECT
public:
    using EngineFactory = std::function<std::unique_ptr<AudioInputEngine>()>;
    // Free bytes for the user's files on the volume holding folder (which may not exist yet), or
    // none when unknown (which counts as enough).
    using FreeSpaceProbe = std::function<std::optional<qint64>(const QString& folder)>;

    struct Collaborators {
        Clock& clock;
        EngineFactory makeEngine;
        AudioTapService& tap;
        AudioLevelMonitor& levelMonitor;
        MicrophoneManager& microphones;
        AudioPermissionProbe& permissions;
        NotificationPanel& notices;
        FreeSpaceProbe freeDiskSpace;
    };

    static constexpr int chunkDurationSeconds = 30;
    static constexpr qint64 freeSpaceFloorBytes = 524288000; // 500 MiB
    static constexpr qint64 bytesPerMB = 1048576;
    static constexpr int recordingLimitSeconds = 14400;
    static constexpr int warningFromSeconds = 10800;
    static constexpr int warningEverySeconds = 1800;
    static constexpr int tapBufferFrames = 4096;
    static constexpr qint64 wavHeaderBytes = 44; // a last chunk no larger holds no audio
    static constexpr float pausedLevelDb = -30.0f;
    static AudioFormat outputFormat() { return AudioFormat{16000, 1}; }

    static AudioCaptureService& shared();
    explicit AudioCaptureService(Collaborators collaborators);
    ~AudioCaptureService() override;

    // The meeting library's service; held weakly: clear it before the delegate goes away.
    void setDelegate(AudioCaptureDelegate* delegate);
    // The meeting library's stop (which calls stopCapture()); used when the four-hour limit or a
    // full disk ends the recording. Without one, stopCapture() is called directly.
    void setMeetingStopper(std::function<void()> stopper);

    // Starts recording into audioDirectory (created if needed). Blocks up to about 15 s while the
    // microphone and the system audio come up (up to 20 s more while a start that a stop overtook
    // still holds them); call it from a background thread. Throws AudioCaptureError
    // (alreadyRecording, microphonePermissionDenied, formatError, soundServerNotResponding when
    // the sound server cannot be reached), KelvaraError
    // (insufficientStorage), or the platform's error for the folder, the first chunk or the engine.
    // A failed start leaves the service idle; a start while one runs changes nothing. A start that
    // a stop or reset overtook returns normally, having reported nothing and removed what it wrote.
    void startCapture(const QUuid& meetingId, const QString& audioDirectory);
    // Stops, reports the last chunk (when it holds audio) and captureDidStop. Main thread; nothing
    // when no recording runs. Waits up to 3 s for the system audio to stop. During a start (before
    // captureDidStart) it returns at once and reports nothing: the start, once its devices answer,
    // takes them down and removes the chunk files and the folder it created.
    void stopCapture();
    // Ends the recording of meetingId like a stop overtaking its start: no reports, and its chunk
    // files and folder are removed. Nothing when another meeting (or none) records. Main thread.
    void discardCapture(const QUuid& meetingId);
    // Pauses the microphone (the system audio keeps writing; the microphone's chunks get silence
    // for the paused time). Main thread; nothing in the wrong state. A sound server that does not
    // answer is reported through captureDidFail after captureDidPause: the recording is paused all
    // the same.
    void pauseCapture();
    // Resumes; true when it records again. An engine that does not start is reported through
    // captureDidFail and leaves the recording paused. A microphone that waits for the sound server
    // or a usable source, or whose rebuild finds neither, resumes silent and comes back with them.
    // Main thread.
    bool resumeCapture();
    // Back to idle without reports (after a failed start; at termination). A recording it ends
    // keeps its chunks as a stop leaves them (a pause's time written as silence). Any thread.
    void reset();

    bool isRecording() const;
    bool isPaused() const;
    int chunkIndex() const;
    std::optional<QUuid> meetingId() const;
    QString audioDirectory() const;
    bool usingAudioTap() const;
    // The uid of the device the microphone records from at this moment; empty when it records
    // nothing or its engine cannot tell.
    QString microphoneDeviceUid() const;
    bool hasShownMicUnstableNotice() const;
    // The sound server went away under the microphone and no server with a usable source has
    // answered since.
    bool isWaitingForSoundServer() const;
    // The microphone records nothing and waits: for the server, or for a usable source after a
    // recovery failed.
    bool isWaitingForMicrophone() const;
    // How long after it was due the last rotation closed its chunk (ms on the capture's clock): both
    // sides' chunk holds that much more than its 30 s, and the next one that much less.
    qint64 lastChunkClosedLateMs() const;
    AudioConfigChangeGovernor& configGovernor() { return configGovernor_; }
    // Waits until every converted buffer handed over so far is written (tests and benchmarks).
    void drainFileQueue();

    // What the user is told when the sound server goes away during a recording, when it answers
    // again, and when neither side has delivered anything for a while (a server that hangs).
    static Notice soundServerLostNotice();
    static Notice soundServerBackNotice();
    // The server is back while the recording is paused: nothing records until Resume.
    static Notice soundServerBackWhilePausedNotice();
    static Notice noAudioArrivingNotice();

    static QString chunkFileName(int index);
    static QString chunkPath(int index, const QString& directory);
    // Free space of the volume holding folder, or of its nearest existing parent.
    static std::optional<qint64> freeDiskSpace(const QString& folder);

private:
    void report(const std::function<void(AudioCaptureDelegate&)>& call);
    void reportFailureOnMain(const QUuid& meetingId, std::shared_ptr<AppError> error);
    void reportBufferError(const QUuid& meetingId, const AppError& error);
    void requestMeetingStop();
    void resetLocked();
    // Ends the recording because the disk is full, as the free-space check at a rotation does.
    void endForLackOfSpace(const QUuid& meetingId);
    // Takes down the devices of a start that a stop overtook and removes what it wrote.
    void abandonStart(std::unique_ptr<AudioInputEngine> engine, bool tapUp, const QString& audioDirectory);
    void closeMicChunk();
    // Stops the devices and the timers of a running recording and clears it; stateMutex_ held.
    void endRecordingLocked();
    static void removeChunkFolder(const QString& audioDirectory, int lastIndex);
    // Seconds of the recording so far, paused time excluded.
    double recordedSeconds() const;
    // The one writer of the microphone's silence, for every time it is not heard (a pause, a
    // server's loss, a rebuild, a stall, a rotation inside any of them): what micTrack_ says the
    // track lacks, after what was converted so far. tapMutex_ held.
    void writeMicSilenceLocked(qint64 micros);
    // Silence owed up to untilMs written, then owed from there as next says; the Locked one with
    // tapMutex_ held, the other takes it.
    using Owing = SideTrack::Owing;
    void oweSilenceLocked(qint64 untilMs, Owing next);
    void oweSilence(qint64 untilMs, Owing next);
    // The microphone stops being heard at nowMs (see SideTrack::stop); tapMutex_ held.
    void stopMicTrackLocked(qint64 nowMs, Owing next, bool clockIfUnpaced = false);

    std::unique_ptr<AudioInputEngine> startMicCapture(const QUuid& meetingId, const QString& audioDirectory);
    bool startSystemAudioCapture(const QString& audioDirectory);
    // meeting and paused are what the audio thread goes by from now on.
    void setupConverterAndTap(AudioInputEngine& engine, const std::optional<QUuid>& meeting, bool paused, bool newRecording);
    void handleAudioBuffer(const AudioBuffer& buffer);
    void writeMicFrames(const std::vector<int16_t>& frames, std::optional<QUuid> meetingId);
    // Every write of the microphone's chunk, sound or silence: a full disk ends the recording,
    // another failure is reported; audioFileQueue_ only.
    void writeMic(std::optional<QUuid> meetingId, const std::function<void(AudioFileWriter&)>& write);
    // Hands the converted frames gathered so far to the file queue; tapMutex_ held.
    void flushMicPendingLocked();
    // Hands on what the resampler still holds back, after what was converted; tapMutex_ held.
    void writeConverterTailLocked();
    // What was held while a move or a resumed opening settles goes to the track: silenceMicros
    // first, then what is held less dropFrames from its start. Before anything else is written
    // (the move's cost then goes in where it settles, a resumed opening as it was placed). The one
    // writer of what is held. False, with error, when it cannot be converted; tapMutex_ held.
    bool releaseMicHeldLocked(qint64 silenceMicros = 0, qint64 dropFrames = 0, QString* error = nullptr);
    void openChunkFile(const QString& path);
    // The file made on the file queue, behind what it still writes; nothing switches to it yet.
    std::unique_ptr<AudioFileWriter> makeChunkFile(const QString& path);
    // The file queue writes into file from here on, after what was handed to it before.
    void useChunkFile(std::unique_ptr<AudioFileWriter> file);
    // Closes the chunk due at dueMs (on the clock) and begins the next.
    void rotateChunk(qint64 dueMs);
    // The next rotation at dueMs, and each one after it a chunk's time after the last was due:
    // a rotation that runs late takes none of its lateness into the beat, so chunk k still begins
    // k × 30 s into the recording. stateMutex_ held.
    void scheduleChunkRotation(qint64 dueMs);
    void cancelChunkRotation();
    void stopMicCapture();
    std::unique_ptr<AudioInputEngine> makeEngine();
    void applySelectedDevice(AudioInputEngine& engine, bool recovery);

    void handleAudioConfigChange();
    void runEngineHealthCheck();
    enum class Recovery { recovered, noServer, failed };
    Recovery attemptEngineRecovery();
    void showMicUnstableNoticeOnce();

    // Where the recording's microphone stands. The user's pause is isPaused_ beside it.
    enum class Mic {
        off,              // no recording
        bringingUp,       // the start's thread brings the devices up
        live,             // the engine records (held while paused)
        rebuildAtResume,  // paused, and the engine saw its device change or its server return
        waitingForServer, // the server went away: silence, and a probe every second
        waitingForSource, // the server answers, but no usable microphone: likewise
    };
    static const char* toString(Mic mic);
    // Every change of mic_ goes through here; stateMutex_ held.
    void setMicLocked(Mic next);
    bool micWaitingLocked() const { return mic_ == Mic::waitingForServer || mic_ == Mic::waitingForSource; }
    // The microphone records nothing until a server offers a usable source: silence is owed from
    // the end of its track, and the probe asks every second. stateMutex_ held.
    void waitForMicrophoneLocked(Mic waitingFor);
    // A recording ends: no probe, nothing to rebuild; stateMutex_ held.
    void forgetServerLossLocked();
    void scheduleServerProbe();
    // A probe found a usable source: the microphone comes back (or, while paused, at Resume).
    void microphoneAvailable(quint64 generation);
    // Neither side delivered anything for a while (a hung server): said once per recording.
    void noteNoAudioArriving();
    void showMicNotice(const QString& title, const QString& body, double seconds);

    Clock& clock_;
    EngineFactory makeEngine_;
    AudioTapService& tap_;
    AudioLevelMonitor& levelMonitor_;
    MicrophoneManager& microphones_;
    AudioPermissionProbe& permissions_;
    NotificationPanel& notices_;
    FreeSpaceProbe freeDiskSpace_;
    std::atomic<AudioCaptureDelegate*> delegate_{nullptr};
    std::function<void()> meetingStopper_;

    // Recording state: main thread and the start's thread.
    mutable std::recursive_mutex stateMutex_;
    std::optional<QUuid> meetingId_;
    QString audioDirectory_;
    int chunkIndex_ = 0;
    bool isRecording_ = false;
    bool isPaused_ = false;
    bool isStarting_ = false; // asking for the microphone permission
    Mic mic_ = Mic::off;
    bool usingAudioTap_ = false;
    bool hasShownMicUnstableNotice_ = false;
    bool hasShownNoAudioNotice_ = false;
    // A probe is asking on the pool; its answer goes to whatever the microphone waits for then.
    bool serverProbeRunning_ = false;
    std::optional<TimerId> serverProbeTimer_;
    int lastWarnedHalfHour_ = -1;
    quint64 generation_ = 0;
    // The recording's own time: what ran before the last pause, and since when it runs again.
    qint64 recordedMsBeforePause_ = 0;
    qint64 runningSinceMs_ = 0;
    std::unique_ptr<AudioInputEngine> engine_;
    std::optional<TimerId> chunkTimer_;
    qint64 lastChunkClosedLateMs_ = 0;
    AudioConfigChangeGovernor configGovernor_{1.0, 60.0, 5, 30.0};

    // What the audio thread reads; the main thread swaps it.
    std::mutex tapMutex_;
    std::unique_ptr<AudioConverter> converter_;
    std::optional<QUuid> tapMeetingId_;
    bool tapPaused_ = false;
    // Converted frames gather for about 200 ms before they go to the file queue together: one
    // wake-up and one write per batch instead of per buffer. A killed process loses at most that.
    std::vector<int16_t> micPending_;
    std::optional<QUuid> micPendingMeeting_;
    std::vector<std::vector<int16_t>> micSpare_; // written batches, to be filled again
    // What came since a move to another device, with its silence, or since a resume, as it came
    // (the converter's input), until the count settles (TrackPace::Placement::hold).
    std::vector<float> micHeld_;
    // The microphone's track is its samples (what was heard, and the time it was not as silence),
    // not the clock: where they lie, the silence owed, and the account the system audio lines up
    // with. Its own leaf lock; the silence it returns is written under tapMutex_, in order.
    SideTrack micTrack_{"Microphone"};
    // A full disk ends the recording once.
    std::atomic<bool> outOfSpaceReported_{false};

    // One start at a time brings the devices up (and, when a stop overtook it, down again).
    std::mutex deviceTurnMutex_;
    std::condition_variable deviceTurnDone_;
    bool deviceTurnBusy_ = false;

    // Buffer errors reach the delegate at most once per interval, not once per buffer.
    std::atomic<qint64> lastBufferErrorMs_{-1};

    // Touched only on audioFileQueue_.
    std::unique_ptr<AudioFileWriter> micFile_;
    SerialQueue audioFileQueue_{"com.kelvara.audiofile"};
};

} // namespace kelvara
