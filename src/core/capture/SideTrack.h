#pragma once

#include "core/capture/AudioTapService.h"
#include "core/capture/TrackPace.h"

#include <QtGlobal>

#include <mutex>
#include <optional>

namespace kelvara {

// Where one side's samples lie on its track, and the silence it owes for the time it is not heard:
// its placement (TrackPace), the silence owed through a pause, a wait for its server or a rebuild,
// the fill of a chunk at a rotation, and the account the other side aligns to. Every reset of the
// side goes through here and first settles what the track still lacks, so that the track stands at
// the clock whatever stopped it: a hang before a pause, a shortfall not yet a second old, the time
// a rebuild takes. The owner writes the silence it returns, in order, before what comes next.
// Any thread: one lock of its own (a leaf, never held while waiting). Times: the clock's ms, µs.
class SideTrack {
public:
    // Until when silence is owed for a side that is not heard.
    enum class Owing {
        nothing,
        untilWritten,     // until the owner says (a pause, a wait for a server or a source)
        untilFirstBuffer, // until the new engine's first buffer, placed by when that was heard
    };
    // TrackPace's placement in the buffer's frames, with the silence an engine that came back owes.
    struct Placement {
        qint64 silenceMicros = 0; // to write before the buffer
        qint64 dropFrames = 0;    // to leave out from the buffer's start
        qint64 heldDropFrames = 0; // to leave out from the start of what is held, when it goes out
        // Whether the buffer is held or what is held goes out before it, and the silence that goes
        // first then (a move, or a resumed opening: TrackPace::Placement).
        TrackPace::Placement pace;
    };

    // side names it in the log ("Microphone").
    explicit SideTrack(const char* side) : side_(side) {}

    // A new recording: an empty track, nothing owed.
    void begin();
    // A buffer of frames at rate handed over at nowMs, queuedFrames more behind it. paced: from a
    // sound server that keeps the clock's pace; afterGap: the server says time may be missing;
    // server: its own count of what it wrote, which tells a late delivery from time it lost.
    Placement place(qint64 nowMs, qint64 frames, qint64 queuedFrames, double rate, bool paced, bool afterGap,
                    std::optional<TrackPace::ServerCount> server = std::nullopt);
    // The owner wrote what it held as it stood, before anything else goes to the track (a chunk
    // closes, the side stops, silence is owed): what a move costs goes in where it settles.
    void releaseHold();
    // The side stops being heard at nowMs (a pause, a rebuild, a wait for its server): the
    // silence its track lacks up to then is returned, to be written now, and silence is owed from
    // then on as next says. clockIfUnpaced: a side without a server's pace is judged by the chunk's
    // clock instead (its track may end before now).
    qint64 stop(qint64 nowMs, Owing next, bool clockIfUnpaced = false);
    // What is owed up to nowMs, to be written now; silence is owed from there as next says.
    qint64 owe(qint64 nowMs, Owing next);
    // A paused engine records again at nowMs: the paused time is silence up to now (returned), and
    // what the stream hands over from now on is placed from there.
    qint64 resume(qint64 nowMs);
    // A chunk closes at nowMs: the silence it still lacks (owed, or a stalled server's time),
    // returned to be written into it. Nothing owed goes away: the next chunk takes the rest.
    qint64 fillForRotation(qint64 nowMs);
    // The next chunk begins where the track stands now (atMs on the clock).
    qint64 trackMicros() const;
    // How much of the track the current chunk holds so far.
    qint64 chunkMicros() const;
    void chunkBegan(qint64 trackMicros, qint64 atMs);
    // Where a sound heard at heardAtMicros lies on the track: by the soonest account of its
    // deliveries, or by the clock through a gap it fills with silence; before the first delivery by
    // the clock, from where the track has got to.
    AudioTapService::TrackSpot spot(qint64 heardAtMicros, qint64 nowMs) const;
    // Sound heard since the recording's first buffer (no silence).
    qint64 heardMicros() const;

private:
    qint64 trackMicrosLocked(qint64 nowMs, bool heardSinceLastBuffer) const;
    qint64 oweLocked(qint64 untilMs, Owing next);

    const char* side_;
    mutable std::mutex mutex_;
    TrackPace pace_;
    bool paced_ = false;                 // its buffers keep a server's pace
    qint64 heardMicros_ = 0;             // sound on the track
    qint64 silenceMicros_ = 0;           // silence on the track, for the time it was not heard
    qint64 owedFromMs_ = -1;             // the clock from which silence is owed (-1: none)
    Owing owing_ = Owing::nothing;       // until when
    qint64 chunkStartTrackMicros_ = 0;   // where the current chunk began on the track
    qint64 chunkStartedAtMs_ = 0;        // and on the clock
    qint64 lastBufferAtMs_ = -1;         // when the last buffer came (-1: none since a gap)
    qint64 lastBufferMicros_ = 0;        // and how much it held
    qint64 heldSilenceMicros_ = 0;       // silence among what the owner holds
    // When the track began (µs on the clock), by the soonest account of its server's deliveries
    // since its pace last started again; none before the first of them.
    std::optional<qint64> heardFromMicros_;
};

} // namespace kelvara
