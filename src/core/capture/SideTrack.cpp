#include "core/capture/SideTrack.h"

#include <algorithm>

namespace kelvara {

void SideTrack::begin()
{
    std::lock_guard lock(mutex_);
    pace_.reset();
    paced_ = false;
    heardMicros_ = 0;
    silenceMicros_ = 0;
    owedFromMs_ = -1;
    owing_ = Owing::nothing;
    chunkStartTrackMicros_ = 0;
    chunkStartedAtMs_ = 0;
    lastBufferAtMs_ = -1;
    lastBufferMicros_ = 0;
    heldSilenceMicros_ = 0;
    heardFromMicros_.reset();
}

SideTrack::Placement SideTrack::place(qint64 nowMs, qint64 frames, qint64 queuedFrames, double rate, bool paced, bool afterGap,
                                      std::optional<TrackPace::ServerCount> server)
{
    const auto toMicros = [rate](qint64 n) { return qint64(double(n) * 1e6 / rate); };
    qint64 micros = toMicros(frames);
    const qint64 queuedMicros = toMicros(queuedFrames);
    Placement p;
    std::lock_guard lock(mutex_);
    // The first buffer of an engine that came back holds what was just heard, and what it still
    // holds behind it: the time before, since the engine started, is silence.
    if (owing_ == Owing::untilFirstBuffer)
        p.silenceMicros += oweLocked(nowMs - (micros + queuedMicros) / 1000, Owing::nothing);
    if (paced) {
        paced_ = true;
        p.pace = pace_.place(nowMs, micros, queuedMicros, afterGap, server);
        const TrackPace::Placement& placement = p.pace;
        logPlacement(side_, placement);
        if (placement.release) {
            silenceMicros_ += placement.heldSilenceMicros;
            p.heldDropFrames = qint64(double(placement.heldDropMicros) * rate / 1e6 + 0.5);
            // What is left out of what was held: its silence first, as it mostly lies at its start.
            const qint64 unsilence = std::min(heldSilenceMicros_, placement.heldDropMicros);
            silenceMicros_ -= unsilence;
            heardMicros_ -= placement.heldDropMicros - unsilence;
            heldSilenceMicros_ = 0;
        }
        // What the server never delivered: after what came before, before this.
        p.silenceMicros += placement.silenceMicros;
        silenceMicros_ += placement.silenceMicros;
        p.dropFrames = std::min(frames, qint64(double(placement.dropMicros) * rate / 1e6 + 0.5));
        micros = toMicros(frames - p.dropFrames);
        if (placement.hold)
            heldSilenceMicros_ += p.silenceMicros;
    }
    heardMicros_ += micros;
    lastBufferAtMs_ = nowMs;
    lastBufferMicros_ = micros;
    if (const auto heard = pace_.endHeardAtMicros(); paced && heard)
        heardFromMicros_ = *heard - trackMicrosLocked(nowMs, false);
    return p;
}

void SideTrack::releaseHold()
{
    std::lock_guard lock(mutex_);
    pace_.releaseHold();
    heldSilenceMicros_ = 0;
}

qint64 SideTrack::stop(qint64 nowMs, Owing next, bool clockIfUnpaced)
{
    std::lock_guard lock(mutex_);
    qint64 silence = 0;
    // Silent since an earlier stop, its silence goes on from where that one began.
    if (owing_ == Owing::nothing) {
        owedFromMs_ = nowMs;
        if (paced_) {
            // The track stands at the clock from here: a hang before the stop, or a shortfall not
            // yet settled, is silence before what follows.
            silence = pace_.settle(nowMs);
            silenceMicros_ += silence;
        } else if (clockIfUnpaced) {
            owedFromMs_ = std::min(nowMs, chunkStartedAtMs_ + (trackMicrosLocked(nowMs, false) - chunkStartTrackMicros_) / 1000);
        }
        owing_ = Owing::untilWritten;
    }
    pace_.reset();
    return silence + oweLocked(nowMs, next);
}

qint64 SideTrack::owe(qint64 nowMs, Owing next)
{
    std::lock_guard lock(mutex_);
    return oweLocked(nowMs, next);
}

qint64 SideTrack::resume(qint64 nowMs)
{
    std::lock_guard lock(mutex_);
    const qint64 silence = oweLocked(nowMs, Owing::nothing);
    if (paced_)
        pace_.restartAt(nowMs);
    else
        pace_.reset();
    // The paused time is in the track as silence: nothing heard before it is still to come.
    lastBufferAtMs_ = -1;
    return silence;
}

qint64 SideTrack::fillForRotation(qint64 nowMs)
{
    std::lock_guard lock(mutex_);
    // A pause, a wait or a fresh engine's gap that spans the edge: its time up to now is this
    // chunk's, the rest the next chunk's.
    qint64 silence = oweLocked(nowMs, owing_);
    // A side whose server stalled owes the chunk the time since, as silence; what the server hands
    // over for it later is dropped.
    const qint64 stalled = pace_.owedAt(nowMs);
    silenceMicros_ += stalled;
    return silence + stalled;
}

qint64 SideTrack::trackMicros() const
{
    std::lock_guard lock(mutex_);
    return heardMicros_ + silenceMicros_;
}

qint64 SideTrack::chunkMicros() const
{
    std::lock_guard lock(mutex_);
    return heardMicros_ + silenceMicros_ - chunkStartTrackMicros_;
}

void SideTrack::chunkBegan(qint64 trackMicros, qint64 atMs)
{
    std::lock_guard lock(mutex_);
    chunkStartTrackMicros_ = trackMicros;
    chunkStartedAtMs_ = atMs;
}

qint64 SideTrack::heardMicros() const
{
    std::lock_guard lock(mutex_);
    return heardMicros_;
}

AudioTapService::TrackSpot SideTrack::spot(qint64 heardAtMicros, qint64 nowMs) const
{
    std::lock_guard lock(mutex_);
    const qint64 sinceHeard = nowMs * 1000 - heardAtMicros;
    AudioTapService::TrackSpot spot;
    if (owing_ != Owing::nothing && owedFromMs_ >= 0) {
        // Silence fills the track to the clock.
        spot.trackMicros = trackMicrosLocked(nowMs, false) - sinceHeard;
        spot.firm = true;
    } else if (heardFromMicros_) {
        spot.trackMicros = heardAtMicros - *heardFromMicros_;
        spot.firm = true;
    } else {
        // Nothing heard yet: what the track holds is all there is to go by.
        spot.trackMicros = trackMicrosLocked(nowMs, true) - sinceHeard;
    }
    spot.chunkMicros = spot.trackMicros - chunkStartTrackMicros_;
    return spot;
}

qint64 SideTrack::trackMicrosLocked(qint64 nowMs, bool heardSinceLastBuffer) const
{
    qint64 micros = heardMicros_ + silenceMicros_;
    if (owing_ != Owing::nothing && owedFromMs_ >= 0) {
        micros += std::max<qint64>(0, nowMs - owedFromMs_) * 1000;
    } else if (heardSinceLastBuffer && lastBufferAtMs_ >= 0) {
        // What was heard since the last buffer comes with the next one: never more than a
        // buffer's worth while the source keeps pace. A source that fell silent for longer lost
        // that time, and the track with it.
        micros += std::min((nowMs - lastBufferAtMs_) * 1000, lastBufferMicros_);
    }
    return micros;
}

qint64 SideTrack::oweLocked(qint64 untilMs, Owing next)
{
    qint64 ms = 0;
    const bool owed = owing_ != Owing::nothing && owedFromMs_ >= 0;
    if (owed && untilMs > owedFromMs_) {
        ms = untilMs - owedFromMs_;
        silenceMicros_ += ms * 1000;
        owedFromMs_ = untilMs;
    }
    if (!owed)
        owedFromMs_ = untilMs;
    owing_ = next;
    if (next == Owing::nothing)
        owedFromMs_ = -1;
    if (next == Owing::untilFirstBuffer)
        lastBufferAtMs_ = -1;
    return ms * 1000;
}

} // namespace kelvara
