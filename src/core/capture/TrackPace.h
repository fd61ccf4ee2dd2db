#pragma once

#include "platform/audio/AudioFormat.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

namespace kelvara {

// Holds one side of a recording to the clock when its sound server stalls. A server's stream
// keeps the clock's pace (AudioBuffer::paced), so the track and the clock move together from the
// first buffer on. A server that froze, or was slow for a while, hands over nothing and then all
// it kept at once: the time it did not deliver at all is silence in place, before what it hands
// over (whose end was heard now), and what it delivers beyond the time that passed lies in time the
// track already holds (a chunk that closed meanwhile, filled) and is dropped. Both sides use it, so
// after a thaw they stand where the clock says, in step with each other.
// A delivery that comes sooner than any before it says best when its sound was heard: the track's
// place against the clock follows the soonest account, and a delivery that comes later than that
// (a busy machine ran the stream's thread late, a burst came as several packets) is within the
// slack and left alone. A delivery later than the slack is placed as it comes while the rest of
// what it missed may still be on its way (a thread that ran late reads it next); only a shortfall
// that lasts is silence, and where the server counts what it wrote, only as far as that count falls
// short of its own clock too: a machine that hands the sound on late loses none of it. What comes
// behind a late delivery soon after silence was put in for it was heard in that silence's time: it
// is dropped down to the clock, so the late sound does not push the rest of the track later. Small
// differences stay within the slack and are left alone, unless the server says time went missing
// (the stream moved to another device): that is silence.
// The other side of a recording is placed against this account of when the track was heard.
// Not thread-safe: the side's own lock guards it. Times in microseconds, the clock's in ms.
class TrackPace {
public:
    // More than a stream's own unevenness (its data comes when a fragment is full, its queue is
    // counted), small enough that two sides each left within it stand within 0.3 s of each other.
    static constexpr qint64 slackMicros = 150000;
    // Longer than a stream's usual wait between deliveries (an idle monitor hands on its sink's
    // latency at once, up to 2 s of it, as time passes): a stall, not a rhythm.
    static constexpr qint64 stallMicros = 1000000;
    // How long after a correction what runs ahead of the clock is taken as the rest of the late
    // or kept delivery that made it: a server that was late catches up over a few seconds.
    static constexpr qint64 correctionMs = 5000;
    // A stream's first deliveries hand over what it held when it opened, a block at a time and all
    // at once (PipeWire: 8 blocks of 85 ms within 60 ms): heard since it opened, kept whole.
    static constexpr qint64 openingMs = 500;
    // How long a stream may stay short of the clock before the time it lacks counts as lost: more
    // than a busy machine holds up a stream's thread, short enough that little is placed early.
    static constexpr qint64 settleMs = 1000;
    // Two of the server's answers at least this far apart, its count grown by the time between
    // them within the tolerance, and two deliveries as far apart short of the clock by as much,
    // say it writes and hands over at the clock's pace again: a shortfall that stays then is time
    // it lost, not a lag it is working off (a server held back renders what it owes when it runs,
    // its count and its deliveries jumping back to the clock).
    static constexpr qint64 steadyCountMicros = 50000;
    static constexpr qint64 steadyToleranceMicros = 10000;
    // How long the server's answers after a move to another device agree before they say what it
    // cost: long enough that answers that differ by turns do not pass for agreement (PipeWire's,
    // for up to half a second after a move, some a quantum's part apart, two of them alike now
    // and then).
    static constexpr qint64 settleMoveMicros = 300000;
    // How long they agree before they say the move cost something: a client that joins the
    // server's graph with a shorter latency (a sound starting to play) puts every stream's count
    // back by a quantum for as long as it plays, though nothing is lost (PipeWire: by 75 ms, for
    // the 0.9-1.0 s a one-second sound plays). A move that cost nothing is the usual one, and what
    // a short sound does meanwhile must not pass for its cost, nor confirm silence put in for a
    // first delivery it held back.
    static constexpr qint64 settleMoveCostMicros = 1500000;
    // How long a resumed side's opening is held back, from its first delivery, for the server's
    // count to say when it was heard. A server may write late for a while as the stream starts
    // again (PipeWire after a hang, by about 75 ms, for 1.1-1.3 s), and only its count rising
    // back by as much at the end of that shows how much sooner the opening was heard.
    static constexpr qint64 resumeHoldMs = 2000;

    struct Placement {
        qint64 silenceMicros = 0; // to write before the buffer
        qint64 dropMicros = 0;    // to leave out from the buffer's start
        // A move to another device not yet settled, or a resumed side's opening the count has not
        // yet placed: the buffer, with its silence and less what is left out, waits behind what is
        // held already until the count says what the move cost or when the opening was heard.
        bool hold = false;
        // What is held goes out now, before the buffer: first heldSilenceMicros of silence, then
        // what is held less heldDropMicros from its start (what the new device handed over twice,
        // or what a resumed opening holds of sound heard before the resume). The cost thus lies
        // where the move or the resume was heard, not where the count settled.
        bool release = false;
        qint64 heldSilenceMicros = 0;
        qint64 heldDropMicros = 0;
        // What went out was a resumed opening's hold, not a move's.
        bool releasedResume = false;
    };

    // The server's own count when it last answered: all it had written for the stream by then (µs
    // of sound), and when that was on this side's clock (µs). It keeps the server's clock whether
    // or not a busy machine hands its writes on late.
    // latencyMicros: how long after that answer the last sample it had written was heard (an
    // output's monitor is written before the output plays it, a source's sample after it was heard).
    struct ServerCount {
        qint64 writtenMicros = 0;
        qint64 atMicros = 0;
        qint64 latencyMicros = 0;
        // What it had written less when the end of it was heard: the same all along while nothing
        // is missing or heard twice, whatever the server's latency does meanwhile.
        qint64 heardAheadMicros() const { return writtenMicros - atMicros - latencyMicros; }
    };
    // A buffer's count on the clock read as it came; none when the server gave none.
    static std::optional<ServerCount> serverCountOf(const AudioBuffer& buffer, qint64 nowMs)
    {
        if (buffer.serverWrittenFrames < 0 || buffer.serverAnsweredMicrosAgo < 0 || buffer.format.sampleRate <= 0)
            return std::nullopt;
        return ServerCount{qint64(double(buffer.serverWrittenFrames) * 1e6 / buffer.format.sampleRate),
                           nowMs * 1000 - buffer.serverAnsweredMicrosAgo, buffer.serverLatencyMicros};
    }

    // The side starts again (a new stream or engine, a pause, a loss): its next buffer sets the
    // pace anew.
    void reset()
    {
        anchored_ = false;
        placedMicros_ = 0;
        correctingUntilMs_ = -1;
        correctionMicros_ = 0;
        behindSinceMs_ = -1;
        fixedStart_ = false;
        openedAtMs_ = -1;
        serverBest_.reset();
        lastCount_.reset();
        lastDelivery_ = {};
        earlierDelivery_.reset();
        filledMicros_ = 0;
        heardAhead_.reset();
        lastAnswer_.reset();
        move_.reset();
        moveLeftOutMicros_ = 0;
        resumeHold_ = {};
        holding_ = false;
        heldMicros_ = 0;
    }

    // The owner wrote what it held as it stood (the chunk closed, the side stops, silence went in):
    // what the move costs goes in where its count settles, before the buffer then at hand; a
    // resumed opening stays as placed, whatever the count says from now on.
    void releaseHold()
    {
        holding_ = false;
        heldMicros_ = 0;
        resumeHold_.active = false;
    }

    // The side stops at nowMs (a pause, a rebuild, a wait for its server): the silence the
    // track lacks up to then, by the soonest account of when its end was heard, whatever a stall
    // or a shortfall not yet settled still owed. Then it starts again as after reset().
    qint64 settle(qint64 nowMs)
    {
        const qint64 owed = anchored_ ? std::max<qint64>(0, nowMs * 1000 - (anchorMs_ * 1000 + trackMicros_)) : 0;
        reset();
        return owed;
    }

    // The side goes on at nowMs with its track standing at the clock (a resume: the paused time is
    // silence up to now). What its stream hands over first was heard from now on, however late it
    // comes: a first delivery short of the clock waits for the rest behind it as any shortfall does,
    // and what runs ahead of the clock was kept from before (a server hands on what it held when
    // the stream was held) and lies in time the track already holds: it is left out. A server that
    // writes late as the stream starts again hands its first sound over late too, and part of it
    // was heard before now: the opening is held (resumeHoldMs) until the count says so.
    void restartAt(qint64 nowMs)
    {
        reset();
        anchored_ = true;
        anchorMs_ = nowMs;
        trackMicros_ = 0;
        fixedStart_ = true;
    }

    // A buffer of micros handed over at nowMs, queuedMicros more held behind it. afterGap: the
    // server says time may be missing before it (the stream moved to another device, or a hole).
    // server: its own count, which tells a late delivery from time it lost.
    Placement place(qint64 nowMs, qint64 micros, qint64 queuedMicros, bool afterGap = false,
                    std::optional<ServerCount> server = std::nullopt)
    {
        Placement p;
        if (!anchored_) {
            anchored_ = true;
            anchorMs_ = nowMs;
            // The delivery ends now: the track so far stands at the clock.
            trackMicros_ = -queuedMicros;
            placedMicros_ = micros;
            countServer(nowMs, server);
            if (server)
                steadyHeardAhead(*server);
            return p;
        }
        if (fixedStart_ && openedAtMs_ < 0) {
            openedAtMs_ = nowMs;
            // Only a server that counts can say more later.
            resumeHold_.active = bool(server);
            holding_ = resumeHold_.active;
            heldMicros_ = 0;
        }
        // A second move before the first is settled is part of the same switch.
        if (afterGap && heardAhead_ && !move_) {
            // A resumed opening still held goes out as it stands, before the move's.
            if (resumeHold_.active)
                releaseResume(0, p);
            move_ = Move{*heardAhead_, nowMs, std::nullopt, 0, 0};
            lastAnswer_.reset();
            holding_ = true;
            heldMicros_ = 0;
        }
        // The first deliveries after a restart at a fixed moment (restartAt).
        const bool fixedOpening = fixedStart_ && nowMs - openedAtMs_ < openingMs;
        // Silence put in for sound that never came after all; a move's count settles its own.
        if (nowMs > correctingUntilMs_ && !move_)
            correctionMicros_ = 0;
        qint64 ahead = trackMicros_ + micros + queuedMicros - (nowMs - anchorMs_) * 1000;
        // Short of the clock by less than a stall, a stream the server kept writing for lacks only
        // what the server itself did not write: the rest is on its way, however late. A server
        // that has not answered for a stall's time says nothing of it.
        qint64 lacking = -ahead;
        const bool shortKept = shortfallKept(nowMs, std::max<qint64>(0, -ahead));
        const bool countSteady = server && countKeptPace(*server) && shortKept;
        bool countLost = false;
        if (const auto serverLacks = countServer(nowMs, server);
            serverLacks && !afterGap && lacking <= stallMicros && nowMs * 1000 - server->atMicros <= stallMicros) {
            lacking = std::min(lacking, *serverLacks);
            countLost = countSteady;
        }
        // After a gap the server owns up to, whatever the stream lacks is silence, however little.
        const bool behind = afterGap ? ahead < 0 : lacking > slackMicros;
        if (!behind)
            behindSinceMs_ = -1;
        else if (behindSinceMs_ < 0)
            behindSinceMs_ = nowMs;
        // A thread that ran late finds the rest of what it missed right behind its first packet,
        // where no count shows it: a shortfall of less than a stall is silence only once it lasts.
        // A server that writes at the clock's pace again and still falls short lost that time: it
        // is silence now, before what it hands over at that pace, not a second later at a moment
        // each side of the recording reaches on its own.
        if (behind && (afterGap || (ahead < -stallMicros && !fixedOpening) || nowMs - behindSinceMs_ >= settleMs || countLost)) {
            p.silenceMicros = afterGap ? -ahead : lacking;
            trackMicros_ += p.silenceMicros;
            ahead += p.silenceMicros;
            behindSinceMs_ = -1;
            correct(nowMs, correctionMicros_ + p.silenceMicros);
        } else if (ahead > 0 && nowMs - anchorMs_ < openingMs && correctionMicros_ == 0 && !fixedStart_) {
            // The stream's opening backlog: its first delivery was heard that much earlier.
            trackMicros_ -= ahead;
            ahead = 0;
        } else if (ahead > (fixedOpening ? 0 : slackMicros)) {
            correct(nowMs, std::max(correctionMicros_, ahead));
        }
        // Not while a move is being settled: its count takes out what was put in for it where it
        // was put in, at the move (a first delivery a short sound held back, the rest coming
        // sooner once it ends), not from sound heard since; and the new device's first blocks
        // may repeat what was heard before it, which only the count tells.
        if (ahead > 0 && !move_) {
            if (correctionMicros_ > 0) {
                // Dropped from the buffer's start, and from those behind it while they still run
                // ahead, so that the delivery's end stands at the clock; never more than was put
                // in or found ahead.
                p.dropMicros = std::min({micros, ahead, correctionMicros_});
                correctionMicros_ -= p.dropMicros;
            } else {
                // Sooner than any delivery so far: the track stood that much further on all along.
                trackMicros_ -= ahead;
            }
        }
        settleMove(nowMs, micros, server, p);
        if (resumeHold_.active)
            judgeResumeHold(nowMs, micros - p.dropMicros, fixedOpening, server, p);
        if (holding_) {
            p.hold = true;
            heldMicros_ += p.silenceMicros + micros - p.dropMicros;
        }
        trackMicros_ += micros - p.dropMicros;
        lastDelivery_.shortMicros = std::max<qint64>(0, -ahead);
        placedMicros_ += p.silenceMicros + micros - p.dropMicros;
        filledMicros_ += p.silenceMicros - p.dropMicros;
        return p;
    }

    // Silence the track lacks at nowMs, when its server has stalled: a chunk that ends now covers
    // its time all the same. Counted as written; what the server hands over for it later is dropped.
    qint64 owedAt(qint64 nowMs)
    {
        if (!anchored_)
            return 0;
        const qint64 behind = (nowMs - anchorMs_) * 1000 - trackMicros_;
        if (behind <= stallMicros)
            return 0;
        trackMicros_ += behind;
        placedMicros_ += behind;
        filledMicros_ += behind;
        correct(nowMs, correctionMicros_ + behind);
        return behind;
    }

    // When the end, and the first sample, of what it placed since the last reset were heard, by the
    // soonest account (µs on the clock); none before its first buffer. Between resets they only
    // ever move sooner, as a delivery tells better.
    std::optional<qint64> endHeardAtMicros() const
    {
        return anchored_ ? std::optional<qint64>(anchorMs_ * 1000 + trackMicros_) : std::nullopt;
    }
    std::optional<qint64> startHeardAtMicros() const
    {
        return anchored_ ? std::optional<qint64>(anchorMs_ * 1000 + trackMicros_ - placedMicros_) : std::nullopt;
    }

private:
    // A resumed side's opening, held while the server's count since the resume has not said when it
    // was heard. The count's first answer since then is the opening's; when later ones stand
    // higher, and agree, the server wrote the opening late by that much: its sound was heard as much
    // sooner than its deliveries' lag says, part of it before the resume, in time the track already
    // holds as silence. That part is left out from the start of what was held, and the rest lies
    // from the resume on. A count that falls instead shows a late stretch that began after the
    // opening: nothing to leave out. Whatever the count says after the hold, the held sound stays.
    // keptMicros: what the buffer at hand puts on the track.
    void judgeResumeHold(qint64 nowMs, qint64 keptMicros, bool fixedOpening, const std::optional<ServerCount>& server,
                         Placement& p)
    {
        // Silence before the buffer goes in behind what was held, as it stands.
        if (p.silenceMicros > 0) {
            releaseResume(0, p);
            return;
        }
        if (fixedOpening)
            resumeHold_.lagMicros = std::min(resumeHold_.lagMicros,
                                             std::max<qint64>(0, nowMs * 1000 - (anchorMs_ * 1000 + trackMicros_ + keptMicros)));
        const bool fresh = server && server->atMicros >= anchorMs_ * 1000
            && (!resumeHold_.lastAtMicros || server->atMicros != *resumeHold_.lastAtMicros);
        std::optional<qint64> early;
        if (fresh) {
            resumeHold_.lastAtMicros = server->atMicros;
            const qint64 level = server->heardAheadMicros();
            if (!resumeHold_.level) {
                resumeHold_.level = level;
            } else if (level < *resumeHold_.level - steadyToleranceMicros) {
                early = 0;
            } else if (level <= *resumeHold_.level + steadyToleranceMicros) {
                resumeHold_.risen.reset();
            } else if (resumeHold_.risen && std::abs(level - resumeHold_.risen->heardAheadMicros()) <= steadyToleranceMicros
                       && server->atMicros - resumeHold_.risen->atMicros >= steadyCountMicros) {
                early = level - *resumeHold_.level - resumeHold_.lagMicros;
            } else if (!resumeHold_.risen || std::abs(level - resumeHold_.risen->heardAheadMicros()) > steadyToleranceMicros) {
                resumeHold_.risen = server;
            }
        }
        if (!early && nowMs - openedAtMs_ >= resumeHoldMs)
            early = 0;
        if (early)
            releaseResume(*early > steadyToleranceMicros ? *early : 0, p);
    }

    // A resumed opening's hold goes out before the buffer at hand, less earlyMicros from its start.
    void releaseResume(qint64 earlyMicros, Placement& p)
    {
        p.release = true;
        p.releasedResume = true;
        if (earlyMicros > 0) {
            p.heldDropMicros = std::min(earlyMicros, heldMicros_);
            placedMicros_ -= p.heldDropMicros;
            filledMicros_ -= p.heldDropMicros;
            // What is kept was heard from the resume on, as the count says: deliveries that came
            // sooner as the server caught up moved the account by what arrival showed, not by that.
            trackMicros_ = placedMicros_;
        }
        releaseHold();
    }

    // A move to another device costs what the server's count says, not what the deliveries
    // around it suggest: the new device hands on its first blocks at moments of its own, and on
    // PulseAudio what it first hands over may hold more than the time that passed (sound heard
    // before the switch, again) or less. Once its answers since the move have agreed a while, the time
    // the switch lost is silence and what it handed over twice is left out, less what was put in
    // or left out for it meanwhile; the track's start stays where it was heard. Without a count
    // before the move the deliveries' account stands.
    void settleMove(qint64 nowMs, qint64 micros, const std::optional<ServerCount>& server, Placement& p)
    {
        qint64 owed = 0;
        if (move_ && nowMs - move_->atMs > correctionMs) {
            move_.reset(); // the count never settled: the deliveries' account stands
            p.release = holding_;
            releaseHold();
            // What was put in for it and still runs ahead of the clock is left out from here on.
            if (correctionMicros_ > 0)
                correct(nowMs, correctionMicros_);
        }
        // Only answers given since the move's first buffer came tell what it cost, once they have
        // agreed for a while: right after a move PipeWire's may differ by up to a quantum by turns.
        const qint64 filled = filledMicros_ + p.silenceMicros - p.dropMicros;
        std::optional<qint64> steady;
        if (server && !move_)
            steady = steadyHeardAhead(*server);
        else if (server && server->atMicros >= move_->atMs * 1000)
            steady = agreedSinceMove(*server, filled);
        bool settled = false;
        if (move_ && steady) {
            settled = true;
            owed = move_->before.heardAheadMicros - *steady - (filled - move_->before.filledMicros);
            // The server's best account from now on is the one that holds what the move cost.
            serverBest_ = server->writtenMicros - server->atMicros + filled + owed;
            // What was to be left out behind the silence put in at the move is settled too.
            correctionMicros_ = 0;
            move_.reset();
        }
        if (steady)
            heardAhead_ = Account{*steady, filled + owed};
        // Silence the time lost, where the move was heard when the buffers since are held, else
        // before the buffer; what it repeats, from the start of what is held, then from the buffer
        // and those behind it.
        if (settled && holding_) {
            p.release = true;
            if (owed > 0) {
                const qint64 undrop = std::min(owed, p.dropMicros);
                p.dropMicros -= undrop;
                p.heldSilenceMicros = owed - undrop;
                owed = 0;
            } else {
                p.heldDropMicros = std::min(-owed, heldMicros_);
                owed += p.heldDropMicros;
            }
            const qint64 added = p.heldSilenceMicros - p.heldDropMicros;
            trackMicros_ += added;
            placedMicros_ += added;
            filledMicros_ += added;
            releaseHold();
        }
        if (owed > 0) {
            const qint64 undrop = std::min(owed, p.dropMicros);
            p.dropMicros -= undrop;
            p.silenceMicros += owed - undrop;
            trackMicros_ += owed - undrop;
        } else if (owed < 0) {
            const qint64 unsilence = std::min(-owed, p.silenceMicros);
            p.silenceMicros -= unsilence;
            trackMicros_ -= unsilence;
            moveLeftOutMicros_ += -owed - unsilence;
        }
        const qint64 leaveOut = std::min(moveLeftOutMicros_, micros - p.dropMicros);
        p.dropMicros += leaveOut;
        moveLeftOutMicros_ -= leaveOut;
    }

    // The count's heardAheadMicros when this answer agrees with the one it is held against: a
    // single answer may come while the server is between two blocks or two devices (PipeWire's, a
    // quantum off now and then).
    std::optional<qint64> steadyHeardAhead(const ServerCount& server)
    {
        if (!agreesWithLast(lastAnswer_, server, &ServerCount::heardAheadMicros))
            return std::nullopt;
        return server.heardAheadMicros();
    }

    // Whether this answer, at least steadyCountMicros after `last`, agrees with it on `measure`
    // within the tolerance; a repeated answer (several buffers read at once) says nothing and keeps
    // the last one to compare with.
    template <typename Measure>
    static bool agreesWithLast(std::optional<ServerCount>& last, const ServerCount& server, Measure measure)
    {
        if (last && server.atMicros - last->atMicros < steadyCountMicros)
            return false;
        const bool steady = last && std::abs(std::invoke(measure, server) - std::invoke(measure, *last)) <= steadyToleranceMicros;
        last = server;
        return steady;
    }

    // The count's heardAheadMicros once the answers since the move have all agreed, within the
    // tolerance, for settleMoveMicros where they stand where they stood before it and the track
    // put nothing in for it, else for settleMoveCostMicros. A count short by as much as the track
    // filled is no proof of a cost: a move's first delivery comes as late as a short sound holds
    // every stream back, and the count is as short while it plays.
    std::optional<qint64> agreedSinceMove(const ServerCount& server, qint64 filled)
    {
        const qint64 ahead = server.heardAheadMicros();
        Move& m = *move_;
        if (!m.agreeingFrom || std::max(m.agreeingHigh, ahead) - std::min(m.agreeingLow, ahead) > steadyToleranceMicros) {
            m.agreeingFrom = server.atMicros;
            m.agreeingLow = m.agreeingHigh = ahead;
            return std::nullopt;
        }
        m.agreeingLow = std::min(m.agreeingLow, ahead);
        m.agreeingHigh = std::max(m.agreeingHigh, ahead);
        const qint64 agreed = (m.agreeingLow + m.agreeingHigh) / 2;
        const bool costsNothing = std::abs(m.before.heardAheadMicros - agreed) <= steadyToleranceMicros
            && std::abs(filled - m.before.filledMicros) <= steadyToleranceMicros;
        if (server.atMicros - *m.agreeingFrom < (costsNothing ? settleMoveMicros : settleMoveCostMicros))
            return std::nullopt;
        return agreed;
    }

    // What the server's count says it failed to write since the side started, less what the track
    // already holds in its place; none without a count. Its count against its clock at its best is
    // where nothing was missing; the stream's opening, while the server hands over what it held,
    // sets that best as it goes.
    std::optional<qint64> countServer(qint64 nowMs, const std::optional<ServerCount>& server)
    {
        if (!server)
            return std::nullopt;
        const qint64 ahead = server->writtenMicros - server->atMicros;
        if (!serverBest_ || ahead > *serverBest_ || nowMs - anchorMs_ < openingMs)
            serverBest_ = ahead;
        return *serverBest_ - ahead - filledMicros_;
    }

    // Whether the server's count grew by the time between its last answer and this one.
    bool countKeptPace(const ServerCount& server)
    {
        return agreesWithLast(lastCount_, server, [](const ServerCount& c) { return c.writtenMicros - c.atMicros; });
    }

    // Whether the last delivery before this one, far enough back to be another, ended short of
    // the clock by as much as this one comes.
    bool shortfallKept(qint64 nowMs, qint64 shortMicros)
    {
        if (lastDelivery_.atMs >= 0 && nowMs - lastDelivery_.atMs > 2)
            earlierDelivery_ = lastDelivery_;
        lastDelivery_.atMs = nowMs;
        return earlierDelivery_ && (nowMs - earlierDelivery_->atMs) * 1000 >= steadyCountMicros
            && std::abs(shortMicros - earlierDelivery_->shortMicros) <= steadyToleranceMicros;
    }

    void correct(qint64 nowMs, qint64 micros)
    {
        correctionMicros_ = micros;
        correctingUntilMs_ = nowMs + correctionMs;
    }

    bool anchored_ = false;
    qint64 anchorMs_ = 0;
    // Time on the track since the anchor's buffer ended, as the soonest delivery tells it.
    qint64 trackMicros_ = 0;
    // Everything placed since the reset: buffers, less what was dropped, and silence.
    qint64 placedMicros_ = 0;
    // Until then what runs ahead of the clock is dropped, up to so much in all (-1, 0: none).
    qint64 correctingUntilMs_ = -1;
    qint64 correctionMicros_ = 0;
    // Since then the stream has stood short of the clock by more than the slack (-1: it doesn't).
    qint64 behindSinceMs_ = -1;
    // Anchored by restartAt, not by a delivery; and when its first delivery since came (-1: none yet).
    bool fixedStart_ = false;
    qint64 openedAtMs_ = -1;
    // The server's count against its clock at its best since the reset.
    std::optional<qint64> serverBest_;
    // The server's last answer at least steadyCountMicros before the newest.
    std::optional<ServerCount> lastCount_;
    // A delivery (its last buffer) and how far short of the clock it left the track.
    struct Delivery {
        qint64 atMs = -1;
        qint64 shortMicros = 0;
    };
    Delivery lastDelivery_;
    std::optional<Delivery> earlierDelivery_;
    // Silence placed less sound left out since the reset: what the track holds for time the
    // server did not write.
    qint64 filledMicros_ = 0;
    // The server's count, as what it wrote less when its end was heard, when two answers last
    // agreed, with what the track then held for time the server did not write; and the answer
    // the next is held against.
    struct Account {
        qint64 heardAheadMicros = 0;
        qint64 filledMicros = 0;
    };
    std::optional<Account> heardAhead_;
    std::optional<ServerCount> lastAnswer_;
    // A move not yet settled: the account before it, and when its first buffer came.
    // Since when its answers have agreed, and the least and most of them.
    struct Move {
        Account before;
        qint64 atMs = 0;
        std::optional<qint64> agreeingFrom;
        qint64 agreeingLow = 0;
        qint64 agreeingHigh = 0;
    };
    std::optional<Move> move_;
    // What a move handed over twice that is still to be left out of the buffers to come.
    qint64 moveLeftOutMicros_ = 0;
    // A resumed side's opening held back (see judgeResumeHold): how late its soonest delivery came after
    // the track's end, the count's first answer since the resume, a later one that stood higher,
    // and the last answer judged.
    struct Hold {
        bool active = false;
        qint64 lagMicros = stallMicros;
        std::optional<qint64> level;
        std::optional<ServerCount> risen;
        std::optional<qint64> lastAtMicros;
    } resumeHold_;
    // Buffers since the move's first, or since a resumed opening's first, are held by the owner
    // until the count speaks, so much of them.
    bool holding_ = false;
    qint64 heldMicros_ = 0;
};

// One line for each correction, which only a stalled server or a late thread makes: where a
// recording's two sides stand apart, the log says why.
void logPlacement(const char* side, const TrackPace::Placement& placement);

} // namespace kelvara
