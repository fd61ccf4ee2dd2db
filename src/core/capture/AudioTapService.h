#pragma once

#include "core/common/Clock.h"
#include "core/common/TaskPool.h"
#include "core/capture/TrackPace.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/SystemAudioStream.h"

#include <QObject>
#include <QString>

#include <array>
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
// rotation during the stall fills the closing chunk to its time. A stream the server moves to
// another device (the default output went away) goes on in the same file: the time the switch
// cost, judged by the stream's own rhythm, is silence, and the side stays where it lay against the
// microphone.
class AudioTapService : public QObject {
    Q_OBJECT
public:
    using StreamFactory = std::function<std::unique_ptr<SystemAudioStream>()>;

    static AudioTapService& shared();
    AudioTapService(Clock& clock, StreamFactory makeStream, AudioLevelStore& levels);
    ~AudioTapService() override;

    // Where a sound heard at a clock time (µs) lies on the microphone's side of the recording: µs
    // from its first sample, and from the start of the chunk being written. firm: told by the
    // microphone's own deliveries (or its silence for a gap), not guessed from the clock.
    struct TrackSpot {
        qint64 trackMicros = 0;
        qint64 chunkMicros = 0;
        bool firm = false;
    };
    // The microphone's side of a recording starts earlier, and the two sides must line up: asked
    // where this side's first samples go, and again as its deliveries and the microphone's tell
    // better when they were heard. Called on the stream's thread: it must not block, nor take a
    // lock that is ever held while waiting.
    using AlignTo = std::function<TrackSpot(qint64 heardAtMicros)>;
    // A server's first delivery may come as several packets in a row, the first alone a fraction
    // of it: the first samples wait this long of deliveries before they are placed, by the
    // soonest account of them all.
    static constexpr qint64 leadInWindowMs = 250;
    // Once placed, this side follows the microphone's track: when the two sides' accounts of when
    // they heard what they hold come to differ by more than this (a server's first deliveries came
    // late on one side, a stall was taken back only in part), the difference is put right here,
    // as silence or audio left out, once it has lasted a moment. Up to a stall's length: more is
    // no delivery's error.
    static constexpr qint64 realignMicros = 20000;
    static constexpr qint64 realignAfterMs = 200;

    // Starts capturing for chunk chunkIndex of audioDirectory; returns once the stream runs, without
    // waiting for its first samples; blocks up to 10 s. Nothing when it already runs or starts.
    // Throws AudioTapError(startFailed, -1) when the stream does not come up in time (a late
    // stream is stopped and discarded), AudioTapError(soundServerNotResponding) when the stream
    // cannot reach the sound server, or the platform's error, also when the stream ends before
    // the start returns. Not on the main thread. leadIn is asked again when a stream opened after
    // an unexpected end delivers: its samples then begin that far into their chunk.
    void startCapture(const QString& audioDirectory, int chunkIndex, AlignTo alignTo = {});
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
    // What was held while a move settles goes behind what is pending: silenceMicros first, then
    // what is held less dropFrames from its start. Before anything else is written (the move's
    // cost then goes in where it settles); pendingMutex_ held.
    void releaseHeldLocked(qint64 silenceMicros = 0, qint64 dropFrames = 0);
    void handleUnexpectedStop(const AudioPlatformError& error, quint64 session);
    // Opens the stream again, a second from now, unless the capture moved on from lostSession.
    void scheduleReopen(quint64 lostSession);
    void reopen(quint64 lostSession);
    void writeBuffer(const std::vector<float>& samples, AudioFormat format, quint64 session);
    void applyLeadIn(quint64 session, double seconds);
    // A stream starts: its first samples are placed anew (for leadInSession; 0: they begin the
    // chunk) and its pace set by its own deliveries; pendingMutex_ held.
    void newStreamLocked(quint64 leadInSession);
    // Places the first samples of the session being judged, and has them written; pendingMutex_ held.
    void settleLeadInLocked();
    // Silence (positive) or audio left out (negative, up to frames) to follow the microphone's
    // track, in µs; pendingMutex_ held.
    qint64 realignLocked(qint64 frames, double rate);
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
    // What came since a move to another device, with its silence, in pending_'s format, until the
    // move's count settles (TrackPace::Placement::hold).
    std::vector<float> held_;
    // Written batches come back here to be filled again, so steady recording allocates nothing.
    std::vector<std::vector<float>> spare_;
    // The session whose first samples are being placed (0: none), and since when it delivers.
    quint64 leadInSession_ = 0;
    struct LeadInWindow {
        bool open = false;
        qint64 firstAtMs = 0;
        std::optional<qint64> unpacedHeardAtMicros; // a source without a server's pace: heard as it came
    } leadInWindow_;
    // Asked where each stream's first samples go, and whether they still lie there.
    AlignTo alignTo_;
    // How the current stream lies against the microphone's track; anew with each stream.
    struct Placed {
        std::optional<qint64> atTrackMicros; // where its first sample lies (µs), once placed
        bool realigning = false;             // audio is being left out, a buffer at a time
        std::optional<qint64> apartSinceMs;  // since when the two accounts differ
    } placed_;
    // Holds this side to the clock through a stall of the server (see TrackPace).
    TrackPace pace_;
    // How long after their end was heard this stream's deliveries come, at best over its last few:
    // the stream's own rhythm, which a move to another device does not change. The time a move
    // cost is what the stream lacks when its first deliveries after it are judged by that rhythm,
    // not by when they came (PulseAudio hands over a new source's first block at once).
    class Arrival {
    public:
        // The clock time by which a buffer that comes now was heard, for the pace to judge it.
        qint64 heardBy(qint64 nowMs, bool afterGap);
        // A buffer came at nowMs, the end of the track heard lagMicros before.
        void note(qint64 nowMs, qint64 lagMicros);
        // The new device's first deliveries, judged by the rhythm before the move, come now.
        bool afterMove(qint64 nowMs) const { return movedAtMs_ >= 0 && nowMs - movedAtMs_ < TrackPace::openingMs; }

    private:
        // A delivery's lag is its last buffer's: those that came with it were heard before.
        qint64 usualLagMicros() const;
        std::array<qint64, 16> lags_{};
        size_t count_ = 0, next_ = 0;
        qint64 deliveryAtMs_ = -1, deliveryLag_ = 0;
        qint64 movedAtMs_ = -1;  // the first buffer after the last move or hole
        qint64 heldBackMs_ = 0;  // the rhythm then, by which the deliveries right after it are judged
    } arrival_;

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
