#pragma once

#include "core/common/Clock.h"
#include "core/common/TaskPool.h"
#include "core/capture/TrackPace.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/SystemAudioStream.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

class AudioLevelStore;

// The computer's audio output written beside the microphone, into "chunk_%03d_sys.wav" files of
// the same index, in the format the stream delivers (48 kHz stereo float). Only the capture service
// starts, rotates and stops it; when it cannot start the recording goes on with the microphone.
// A stream that ends while it runs (the sound server went away, the output's device was removed)
// is opened again on the default output every second until it delivers or the capture stops; the
// time without it is silence in the files, so this side stays in step with the microphone's. A
// stream that stalls (a frozen server) and then hands over what it kept is held to the clock: the
// time it left out is silence, what it hands over beyond the time that passed is dropped, and a
// rotation during the stall fills the closing chunk to its time.
class AudioTapService : public QObject {
    Q_OBJECT
public:
    using StreamFactory = std::function<std::unique_ptr<SystemAudioStream>()>;

    static AudioTapService& shared();
    AudioTapService(Clock& clock, StreamFactory makeStream, AudioLevelStore& levels);
    ~AudioTapService() override;

    // Seconds of silence the chunk that gets the stream's first samples begins with, given the
    // clock time (µs) the first of them was heard: the microphone's side of a recording starts
    // earlier, and the two sides must line up. Called on the stream's thread: it must not block,
    // nor take a lock that is ever held while waiting.
    using LeadIn = std::function<double(qint64 heardAtMicros)>;
    // A server's first delivery may come as several packets in a row, the first alone a fraction
    // of it: when its first sample was heard is judged from this long of deliveries, the earliest
    // account of them all.
    static constexpr qint64 leadInWindowMs = 250;

    // Starts capturing for chunk chunkIndex of audioDirectory; returns once the stream runs, without
    // waiting for its first samples; blocks up to 10 s. Nothing when it already runs or starts.
    // Throws AudioTapError(startFailed, -1) when the stream does not come up in time (a late
    // stream is stopped and discarded), AudioTapError(soundServerNotResponding) when the stream
    // cannot reach the sound server, or the platform's error, also when the stream ends before
    // the start returns. Not on the main thread. leadIn is asked again when a stream opened after
    // an unexpected end delivers: its samples then begin that far into their chunk.
    void startCapture(const QString& audioDirectory, int chunkIndex, LeadIn leadIn = {});
    // Places the first samples of a stream now, from what came of them so far, where a lead-in is
    // still being judged: before the chunk they belong to ends. Any thread but the stream's.
    void settleLeadIn();
    // Switches to chunk newChunkIndex: with a file open, closes it and creates the next at once;
    // without one, the next buffer creates it. While no stream delivers after an unexpected end,
    // the file being closed is first filled with silence to closingChunkSeconds (negative:
    // unknown, nothing added). Main thread; waits for the file queue.
    void rotateChunk(const QString& audioDirectory, int newChunkIndex, double closingChunkSeconds = -1);
    // Stops; blocks up to 3 s for the stream, then closes the file. The chunk ends where the stop
    // begins: what the stream delivers while it is taken down is not written. Nothing when not
    // running.
    void stopCapture();

    // A capture was started and not stopped, whether or not its stream delivers now.
    bool isRunning() const;
    // A stream is open: false between an unexpected end and the stream that replaces it.
    bool isStreaming() const;
    // Waits until every buffer handed over so far is written (tests and benchmarks).
    void drainFileQueue();

    static QString chunkFileName(int index);

private:
    void handleBuffer(const AudioBuffer& buffer, quint64 session);
    // Hands what the stream delivered so far to the file queue.
    void flushPending();
    void flushPendingLocked();
    void handleUnexpectedStop(const AudioPlatformError& error, quint64 session);
    // Opens the stream again, a second from now, unless the capture moved on from lostSession.
    void scheduleReopen(quint64 lostSession);
    void reopen(quint64 lostSession);
    void writeBuffer(const std::vector<float>& samples, AudioFormat format, quint64 session);
    void applyLeadIn(quint64 session, double seconds);
    // Asks the lead-in of the session being judged and has it applied; pendingMutex_ held.
    void settleLeadInLocked();
    // Frames of silence into the open file; fileQueue_ only.
    void writeSilence(qint64 frames);
    void createFile(AudioFormat format);

    Clock& clock_;
    StreamFactory makeStream_;
    AudioLevelStore& levels_;

    mutable std::mutex mutex_;
    std::shared_ptr<SystemAudioStream> stream_;
    bool isRunning_ = false;
    bool isStarting_ = false;
    quint64 session_ = 0;
    // Why the stream being started has already ended, when it has.
    std::optional<QString> endedDuringStart_;
    // The session whose buffers are taken; 0 from the moment a stop begins.
    std::atomic<quint64> takingSession_{0};
    // Reopening after an unexpected end: its timer, and the starts still running on the pool
    // (the destructor waits for them). Under mutex_.
    std::optional<TimerId> reopenTimer_;
    int reopensRunning_ = 0;
    bool reopenFailureLogged_ = false;
    std::condition_variable reopenDone_;

    // Buffers gather here for about 200 ms before they go to the file queue together: one wake-up
    // and one write per batch instead of per buffer. A killed process loses at most that much.
    std::mutex pendingMutex_;
    struct Pending {
        std::vector<float> samples;
        AudioFormat format;
        quint64 session = 0;
    } pending_;
    // Written batches come back here to be filled again, so steady recording allocates nothing.
    std::vector<std::vector<float>> spare_;
    // The lead-in of the session whose first samples have not come yet (0: none awaited).
    LeadIn leadIn_;
    quint64 leadInSession_ = 0;
    // The deliveries so far of that session, while its lead-in is judged.
    struct LeadInWindow {
        bool open = false;
        qint64 firstAtMs = 0;
        qint64 trackMicros = 0;              // placed on the track since the first sample
        qint64 firstHeardAtMicros = 0;       // the earliest account of when that was heard
    } leadInWindow_;
    // The capture's lead-in, asked again for each stream that replaces a lost one.
    LeadIn alignTo_;
    // Holds this side to the clock through a stall of the server (see TrackPace).
    TrackPace pace_;

    // Touched only on fileQueue_.
    struct FileState {
        QString audioDirectory;
        int chunkIndex = 0;
        quint64 session = 0; // 0: no capture may write
        std::unique_ptr<AudioFileWriter> file;
        bool loggedWriteError = false;
        // Until the lead-in is known the stream's first buffers wait here, then follow it.
        bool awaitingLeadIn = false;
        qint64 leadInFrames = 0;
        // No stream delivers since an unexpected end: a rotation fills the file with silence.
        bool streamLost = false;
        std::vector<std::pair<std::vector<float>, AudioFormat>> held;
    } file_;
    SerialQueue fileQueue_{"com.kelvara.audiotap.file"};
};

} // namespace kelvara
