// A side held to the clock through what a server and a busy machine do to its deliveries: once they
// are steady again, a sample lies where it was heard against the track's start, whatever was put in
// or left out before it.
#include "core/capture/TrackPace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

using namespace kelvara;

namespace {

struct Delivery {
    qint64 atMs;            // handed over then
    qint64 micros;          // of sound, heard right after what came before
    qint64 queuedMicros = 0; // held behind it, as the deliverer says
    qint64 lostBefore = 0;  // heard before it and never delivered; negative: its start repeats that much
    bool afterGap = false;  // the deliverer says time may be missing before it
    // The server counted it written then, with all it wrote before it (its own clock, which a busy
    // machine's late hand-over leaves alone); none: the server gave no count.
    std::optional<qint64> countedAtMs = std::nullopt;
    // The end of what it had counted was heard so long after it answered (the output a monitor
    // listens to plays what it wrote that much later).
    qint64 latencyMs = 0;
    // It answered before it had written so much of it (an answer between two blocks).
    qint64 countShortMicros = 0;
};

// Steady blocks of 85 ms from fromMs on, each handed over as its sound ends.
void steady(std::vector<Delivery>& out, qint64 fromMs, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back({fromMs + 85 * i, 85000});
}

// Blocks of 85 ms heard one after another, block k's sound ending at 85 (k + 1) ms plus all lost
// before it, each counted by the server as its sound ends and handed over lateMs(k) after that, never
// before the block before it; lostMs(k) lost at the server before block k.
std::vector<Delivery> counted(int blocks, const std::function<qint64(int)>& lateMs,
                              const std::function<qint64(int)>& lostMs = [](int) { return 0; })
{
    std::vector<Delivery> out;
    qint64 endMs = 0, lastAtMs = 0;
    for (int k = 0; k < blocks; ++k) {
        endMs += lostMs(k) + 85;
        lastAtMs = std::max(lastAtMs, endMs + lateMs(k));
        out.push_back({lastAtMs, 85000, 0, lostMs(k) * 1000, false, endMs});
    }
    return out;
}

// 20 steady blocks of 85 ms, each counted as it is handed over, then a move to another device:
// its first delivery comes firstAtMs after the last block's, holding firstMicros whose start was
// heard lostMs after the last block's end (negative: heard before it, again), with no answer of
// the server's since the move; then blocks of 85 ms, each handed over lateMs after its sound ended
// and counted as it was written: latencyMs(k) before the k-th one was heard.
std::vector<Delivery> moved(qint64 firstAtMs, qint64 firstMicros, qint64 lostMs, qint64 lateMs,
                            const std::function<qint64(int)>& latencyMs = [](int) { return 0; })
{
    std::vector<Delivery> out;
    for (int k = 1; k <= 20; ++k)
        out.push_back({85 * k, 85000, 0, 0, false, 85 * k});
    out.push_back({1700 + firstAtMs, firstMicros, 0, lostMs * 1000, true});
    qint64 endMs = 1700 + lostMs + firstMicros / 1000;
    for (int k = 0; k < 30; ++k) {
        endMs += 85;
        out.push_back({endMs + lateMs, 85000, 0, 0, false, endMs - latencyMs(k), latencyMs(k)});
    }
    return out;
}

// count more blocks of 85 ms after the last, which was counted: each handed over and counted as
// late as it was.
void countedOn(std::vector<Delivery>& out, int count)
{
    const Delivery last = out.back();
    for (int k = 1; k <= count; ++k)
        out.push_back({last.atMs + 85 * k, 85000, 0, 0, false, *last.countedAtMs + 85 * k, last.latencyMs});
}

} // namespace

TEST(TrackPace, EverySampleStaysWhereItWasHeardAgainstTheTracksStart)
{
    struct Row {
        const char* name;
        std::vector<Delivery> deliveries;
        qint64 lostMicros; // what never came, to be silence
        bool keptWhole = false; // all of it came, soon enough: nothing to put in or leave out
        qint64 lastLateMicros = 0; // how late the last deliveries come after their sound
        // Silence beyond what never came, at most (-1: any), where the server's count says how much.
        qint64 extraSilenceMicros = -1;
        // From the delivery handed over then on, each one lies where it was heard as it comes
        // (-1: only once they are steady again).
        qint64 inPlaceFromMs = -1;
    };
    std::vector<Row> rows;
    {
        Row r{"steady blocks", {}, 0, true};
        steady(r.deliveries, 85, 40);
        rows.push_back(r);
    }
    {
        // The first delivery's packets come together and say nothing of each other.
        Row r{"the first delivery in two packets, then 400 ms the server lost", {{85, 20000}, {85, 65000}}, 400000};
        steady(r.deliveries, 170, 9);
        r.deliveries.push_back({85 * 10 + 485, 85000, 0, 400000});
        steady(r.deliveries, 85 * 11 + 485, 20);
        rows.push_back(r);
    }
    {
        // What the stream held when it opened comes behind its first packet, nothing said to be
        // queued.
        Row r{"an opening backlog of 600 ms behind a first packet", {{100, 20000}, {100, 580000}}, 0};
        steady(r.deliveries, 185, 20);
        rows.push_back(r);
    }
    {
        // The stream's thread ran 190 ms late: a packet first, then what came meanwhile in packets.
        Row r{"a delivery 190 ms late, the rest behind it in packets", {}, 0, true};
        steady(r.deliveries, 85, 10);
        for (const qint64 packet : {5000, 85000, 85000, 100000})
            r.deliveries.push_back({1125, packet});
        steady(r.deliveries, 1210, 10);
        rows.push_back(r);
    }
    {
        // A server that fell 270 ms behind and catches up over 4.6 s, 5 ms more with each block.
        Row r{"a delivery 190 ms late, the server catching up slowly", {}, 0};
        steady(r.deliveries, 85, 10);
        r.deliveries.push_back({1125, 5000});
        for (int i = 0; i < 54; ++i)
            r.deliveries.push_back({1125 + 85 * (i + 1), 90000});
        steady(r.deliveries, 1125 + 85 * 55, 10);
        rows.push_back(r);
    }
    {
        // The stream's thread held up 400 ms reads what came meanwhile a packet at a time, each one
        // a millisecond after the last, nothing said to be queued.
        Row r{"a thread held up 400 ms, the rest read a packet at a time", {}, 0, true};
        steady(r.deliveries, 85, 10);
        for (int i = 0; i < 40; ++i)
            r.deliveries.push_back({850 + 400 + i, 10000});
        steady(r.deliveries, 850 + 485, 10);
        rows.push_back(r);
    }
    {
        Row r{"a late delivery whose rest says it is queued", {}, 0, true};
        steady(r.deliveries, 85, 10);
        r.deliveries.push_back({1125, 5000, 270000});
        r.deliveries.push_back({1125, 270000});
        steady(r.deliveries, 1210, 10);
        rows.push_back(r);
    }
    {
        Row r{"frozen 3 s, all it kept handed over at once", {}, 0, true};
        steady(r.deliveries, 85, 10);
        r.deliveries.push_back({850 + 3085, 3085000});
        steady(r.deliveries, 850 + 3085 + 85, 10);
        rows.push_back(r);
    }
    {
        Row r{"frozen 3 s, 1 s of it kept", {}, 2000000};
        steady(r.deliveries, 85, 10);
        r.deliveries.push_back({850 + 3085, 1085000, 0, 2000000});
        steady(r.deliveries, 850 + 3085 + 85, 10);
        rows.push_back(r);
    }

    {
        // Less than the slack for a late delivery: without the server's word it would pass for one.
        Row r{"moved to another device, 120 ms lost in the switch", {}, 120000};
        steady(r.deliveries, 85, 10);
        r.deliveries.push_back({850 + 120 + 85, 85000, 0, 120000, true});
        steady(r.deliveries, 850 + 120 + 170, 10);
        rows.push_back(r);
    }
    {
        Row r{"moved to another device whose first delivery holds what it kept", {}, 50000};
        steady(r.deliveries, 85, 10);
        r.deliveries.push_back({850 + 135, 20000, 0, 50000, true});
        r.deliveries.push_back({850 + 135, 65000});
        steady(r.deliveries, 850 + 220, 10);
        rows.push_back(r);
    }

    // A move costs what the server's count says, whatever its first deliveries suggest; the
    // count's answer right at the move may still be the old device's, or between two blocks. What
    // comes between the move and the moment the count says so (a sound heard right after the
    // switch) lies where it was heard all the same: the cost goes in at the move.
    const qint64 move = 1700;
    rows.push_back({"moved to another device whose first delivery repeats 71 ms heard before the switch, the count saying so",
                    moved(50, 121000, -71, 0), 0, false, 0, -1, move});
    rows.push_back({"moved to another device, 35 ms lost in the switch by the count, its blocks handed over 15 ms later than before",
                    moved(135, 85000, 35, 15), 35000, false, 15000, 15000, move});
    {
        Row r{"moved to another device, nothing lost, the count's last answer before the switch a quantum short",
              moved(85, 85000, 0, 0), 0, true};
        r.deliveries[19].countShortMicros = 42000;
        r.inPlaceFromMs = move;
        rows.push_back(r);
    }
    {
        Row r{"moved to another device, nothing lost, the count's answers differing by turns for half a second after it", moved(85, 85000, 0, 0),
              0, true};
        const qint64 shortBy[] = {13000, 13400, 0, 28000, 1200, 16000};
        for (size_t k = 0; k < std::size(shortBy); ++k)
            r.deliveries[21 + k].countShortMicros = shortBy[k];
        r.inPlaceFromMs = move;
        rows.push_back(r);
    }
    // The output a monitor listens to plays what it wrote later or sooner by turns: the count
    // against its answer moves by as much, when the sound was heard does not.
    rows.push_back({"moved to another device, nothing lost, the new output's latency 85 ms then 35 ms",
                    moved(85, 85000, 0, 0, [](int k) { return k < 2 ? 85 : k < 4 ? 35 : 85; }), 0, true, 0, -1, move});
    {
        // PulseAudio: the new source's first block comes at once and holds sound heard before the
        // switch again, and its count agrees only 0.6 s on.
        Row r{"moved to another device whose first delivery repeats 40 ms, the count's answers agreeing only 0.6 s after it",
              moved(10, 125000, -40, 0), 0, false, 0, -1, move};
        const qint64 shortBy[] = {30000, 0, 25000, 5000, 40000, 12000, 0};
        for (size_t k = 0; k < std::size(shortBy); ++k)
            r.deliveries[21 + k].countShortMicros = shortBy[k];
        rows.push_back(r);
    }
    {
        // PipeWire, a sound starting to play soon after the move: every stream's count falls back
        // by a quantum (75 ms) while it plays, and rises back as it ends, in one step or two; the
        // deliveries come as late meanwhile. Nothing was lost, however long the count said so.
        // Where it holds back the move's first delivery too, that one comes as late as the count
        // is short, and the silence put in for it looks confirmed until the sound ends.
        struct Sound {
            const char* name;
            size_t from;     // the first delivery it holds back
            bool twoSteps;   // the count rising back by half a quantum, twice
            qint64 lostMs = 0; // lost in the switch
        };
        for (const Sound sound : {Sound{"moved to another device, nothing lost, a sound starting 0.5 s after it", 25, true},
                                  Sound{"moved to another device, nothing lost, a sound starting with its second block", 21, false},
                                  Sound{"moved to another device, nothing lost, a sound starting with its first block, 72 ms late", 20, false},
                                  Sound{"moved to another device, 64 ms lost, a sound starting with its first block, 136 ms late", 20, false, 64}}) {
            Row r{sound.name, moved(85 + sound.lostMs, 85000, sound.lostMs, 0), sound.lostMs * 1000, sound.lostMs == 0};
            for (size_t k = sound.from; k < sound.from + 12; ++k) {
                r.deliveries[k].countShortMicros = 74667;
                r.deliveries[k].atMs += 72;
            }
            if (sound.twoSteps)
                r.deliveries[sound.from + 12].countShortMicros = 37333;
            // Long enough after the sound for a count that says the move cost something to settle.
            countedOn(r.deliveries, 20);
            r.extraSilenceMicros = 1000;
            r.inPlaceFromMs = move;
            rows.push_back(r);
        }
    }
    // Answers that never agree for long enough: what was held goes out as it stood once the
    // settle's time is up, and the deliveries' account stands: silence put in for a first delivery
    // that came late is left out of what runs ahead of the clock behind it.
    for (const qint64 lateMs : {0, 72}) {
        Row r{lateMs ? "moved to another device, nothing lost, its first delivery 72 ms late, the count's answers never agreeing"
                     : "moved to another device, nothing lost, the count's answers never agreeing",
              moved(85 + lateMs, 85000, 0, 0), 0, lateMs == 0};
        for (size_t k = 21; k < r.deliveries.size(); ++k)
            r.deliveries[k].countShortMicros = k % 2 ? 30000 : 0;
        steady(r.deliveries, r.deliveries.back().atMs + 85, 70);
        rows.push_back(r);
    }

    // A busy machine hands a stream's sound on late, longer than the settle wait, while its server
    // keeps writing it on time: nothing is missing, whatever the wait.
    rows.push_back({"deliveries 250 ms late for 3 s, the server's count keeping its clock",
                    counted(80, [](int k) { return k >= 10 && k < 45 ? 250 : 0; }), 0, true});
    rows.push_back({"deliveries 200 ms later for good, the server's count keeping its clock",
                    counted(60, [](int k) { return k >= 10 ? 200 : 0; }), 0, true, 200000});
    rows.push_back({"two hiccups 4 s apart, each 250 ms late for 1.5 s, the server's count keeping its clock",
                    counted(120, [](int k) { return (k >= 10 && k < 28) || (k >= 75 && k < 93) ? 250 : 0; }), 0, true});
    // What the server lost is silence, and no more than that, though the rest comes late.
    rows.push_back({"400 ms the server lost by its own count, its deliveries 200 ms late from then on",
                    counted(60, [](int k) { return k >= 20 ? 200 : 0; }, [](int k) { return k == 20 ? 400 : 0; }), 400000, false,
                    200000, 1000});
    {
        // Each hiccup is judged on its own: once a stream caught up, the next shortfall waits again.
        Row r{"two threads held up 190 ms, 3 s apart, each catching up at once", {}, 0, true};
        steady(r.deliveries, 85, 10);
        for (const qint64 at : {1125, 1210 + 85 * 34 + 275}) {
            for (const qint64 packet : {5000, 85000, 85000, 100000})
                r.deliveries.push_back({at, packet});
            steady(r.deliveries, at + 85, at == 1125 ? 35 : 10);
        }
        rows.push_back(r);
    }

    // A server starved of CPU now and then: PipeWire's graph runs a quantum or two each time it is
    // let run and loses the rest; PulseAudio renders all it owes when it runs. Both sides of a
    // recording see the same, so what they do about it must not wait for a deadline each side
    // reaches at a moment of its own.
    {
        Row r{"three wakes of a held server, 215 ms lost before each, then the server at the clock's pace",
              counted(40, [](int) { return 0; }, [](int k) { return k >= 10 && k < 13 ? 215 : 0; }), 645000, false, 0, 1000};
        r.inPlaceFromMs = 85 * 14 + 645; // the first delivery after the last wake: count and shortfall held since it
        rows.push_back(r);
    }
    {
        Row r{"a held server rendering all it owes at each of four wakes, its count as late as its deliveries", {}, 0, true};
        qint64 written = 0;
        for (int k = 0; k < 10; ++k) {
            written += 85;
            r.deliveries.push_back({written, 85000, 0, 0, false, written});
        }
        for (int wake = 1; wake <= 4; ++wake)
            for (int block = 0; block < 6; ++block)
                r.deliveries.push_back({850 + 300 * wake, 50000, 0, 0, false, 850 + 300 * wake});
        for (int k = 1; k <= 20; ++k)
            r.deliveries.push_back({2050 + 85 * k, 85000, 0, 0, false, 2050 + 85 * k});
        rows.push_back(r);
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrackPace pace;
        qint64 heard = 0;    // when the next delivered sample was heard, from the first one's
        qint64 position = 0; // the track's length
        qint64 silence = 0;
        qint64 dropped = 0;
        qint64 written = 0;  // by the server, as it counts
        std::optional<qint64> offset; // a sample's place on the track less when it was heard
        // A delivery held back while a move settles: its silence, what is kept of it, when its end
        // was heard, when it was handed over.
        struct Held {
            qint64 silence, kept, heardEnd, atMs;
        };
        std::vector<Held> held;
        const auto write = [&](const Held& h) {
            position += h.silence + h.kept;
            if (!offset)
                offset = position - h.heardEnd;
            if (row.inPlaceFromMs >= 0 && h.atMs >= row.inPlaceFromMs) {
                EXPECT_NEAR(double(position - h.heardEnd), double(*offset), 1000.0) << "the delivery handed over at " << h.atMs << " ms";
            }
        };
        for (const Delivery& d : row.deliveries) {
            heard += d.lostBefore;
            written += d.micros;
            std::optional<TrackPace::ServerCount> count;
            if (d.countedAtMs)
                count = TrackPace::ServerCount{written - d.countShortMicros, *d.countedAtMs * 1000, d.latencyMs * 1000};
            const TrackPace::Placement p = pace.place(d.atMs, d.micros, d.queuedMicros, d.afterGap, count);
            silence += p.silenceMicros;
            ASSERT_LE(p.dropMicros, d.micros);
            dropped += p.dropMicros;
            heard += d.micros;
            if (p.release) {
                // What was held goes out behind the move's silence, less what it repeats from its start.
                position += p.heldSilenceMicros;
                silence += p.heldSilenceMicros;
                qint64 drop = p.heldDropMicros;
                for (Held h : held) {
                    const qint64 unsilence = std::min(drop, h.silence);
                    h.silence -= unsilence;
                    silence -= unsilence;
                    const qint64 leaveOut = std::min(drop - unsilence, h.kept);
                    h.kept -= leaveOut;
                    dropped += leaveOut;
                    drop -= unsilence + leaveOut;
                    write(h);
                }
                EXPECT_EQ(drop, 0) << "left out beyond what was held";
                held.clear();
            } else {
                EXPECT_TRUE(p.heldSilenceMicros == 0 && p.heldDropMicros == 0);
            }
            const Held h{p.silenceMicros, d.micros - p.dropMicros, heard, d.atMs};
            if (p.hold)
                held.push_back(h);
            else
                write(h);
        }
        EXPECT_TRUE(held.empty()) << "still held once the deliveries are steady";
        // Once the deliveries are steady again, to the millisecond: what was put in for a late
        // delivery has been taken out of what came behind it.
        EXPECT_NEAR(double(position - heard), double(*offset), 1000.0);
        EXPECT_GE(silence, row.lostMicros);
        if (row.extraSilenceMicros >= 0) {
            EXPECT_LE(silence, row.lostMicros + row.extraSilenceMicros);
        }
        if (row.keptWhole) {
            EXPECT_EQ(silence, 0);
            EXPECT_EQ(dropped, 0);
        }
        // The track's account of when it was heard meets the last, steady delivery's, which the
        // other side is placed against.
        const qint64 lastEndMicros = row.deliveries.back().atMs * 1000 - row.lastLateMicros;
        EXPECT_NEAR(double(pace.endHeardAtMicros().value_or(0)), double(lastEndMicros), 1000.0);
        EXPECT_NEAR(double(pace.startHeardAtMicros().value_or(0)), double(lastEndMicros - position), 1000.0);
    }
}

// A side resumed at a fixed moment whose server may write late for a while as the stream starts
// again (PipeWire after a hang: every stream about 75 ms late for 1.1-1.3 s, its count then rising
// back by as much). The opening is held until the count has said when it was heard; what it says
// was heard before the resume lies in the paused time the track already holds, and is left out
// from the start of what was held. The figures are those of PipeWire's deliveries and answers
// after a hang.
TEST(TrackPace, AResumedSidesOpeningIsHeldUntilTheServersCountSaysWhenItWasHeard)
{
    constexpr qint64 resumeMs = 10000;
    constexpr qint64 blockMicros = 85333;
    struct Row {
        const char* name;
        qint64 firstMs;  // the first delivery, after the resume
        qint64 earlyMs;  // from then on, deliveries come 42.5 ms sooner (-1: never)
        // The count's heardAheadMicros answered at so long after the resume (ms); the first
        // delivery's answer dates from before the pause.
        std::function<qint64(qint64)> level;
        bool counted;
        qint64 leftOutMicros;   // from the start of what was held
        qint64 releasedAfterMs; // the first delivery not held comes then, at the earliest (-1: none held)
    };
    const auto stepsAt = [](std::vector<std::pair<qint64, qint64>> steps) {
        return [steps](qint64 ms) {
            qint64 level = 0;
            for (const auto& [fromMs, to] : steps)
                if (ms >= fromMs)
                    level = to;
            return level;
        };
    };
    const Row rows[] = {
        // The first block's end was heard 74.3 ms before it was handed over, less its own lag
        // behind the track's end (27.7 ms): 46.6 ms of it before the resume.
        {"the first block 113 ms after the resume while the server writes 74 ms late, its count 74 ms higher 1.1 s later", 113,
         1094, stepsAt({{1090, 74300}}), true, 74300 - 27700, 1260},
        {"the same, the count rising in two steps", 113, 1094, stepsAt({{1050, 37300}, {1090, 74300}}), true, 74300 - 27700, 1260},
        // Its late stretch starts after the opening: the count falls, and the opening stands as
        // placed (47 ms before the resume left out as it came, sooner than the clock).
        {"the first block 40 ms after the resume, the server writing 75 ms late from 0.5 s on", 40, -1,
         stepsAt({{450, -74600}, {1600, 0}}), true, 0, 550},
        {"a server whose count keeps the clock after the resume", 38, -1, stepsAt({}), true, 0, 38 + TrackPace::resumeHoldMs},
        {"a server that gives no count", 38, -1, stepsAt({}), false, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrackPace pace;
        pace.restartAt(resumeMs);
        std::vector<qint64> at{resumeMs * 1000 + row.firstMs * 1000};
        while (at.back() < (resumeMs + 4000) * 1000) {
            const qint64 next = at.back() + blockMicros;
            at.push_back(row.earlyMs >= 0 && next > (resumeMs + row.earlyMs) * 1000 && at.back() < (resumeMs + row.earlyMs) * 1000
                             ? (resumeMs + row.earlyMs) * 1000
                             : next);
        }
        qint64 silence = 0, leftOut = 0;
        std::optional<qint64> releasedAtMs;
        for (size_t k = 0; k < at.size(); ++k) {
            std::optional<TrackPace::ServerCount> count;
            if (row.counted) {
                // Answered as the delivery before came; the first one's long before the resume.
                const qint64 answeredAt = k == 0 ? (resumeMs - 8000) * 1000 : at[k - 1];
                const qint64 level = k == 0 ? -500000 : row.level(answeredAt / 1000 - resumeMs);
                count = TrackPace::ServerCount{answeredAt + level, answeredAt, 0};
            }
            const auto p = pace.place(at[k] / 1000, blockMicros, 0, false, count);
            silence += p.silenceMicros;
            leftOut += p.heldDropMicros;
            if (!p.hold && !releasedAtMs)
                releasedAtMs = at[k] / 1000 - resumeMs;
            if (releasedAtMs && p.hold)
                ADD_FAILURE() << "held again at " << at[k] / 1000 - resumeMs << " ms";
        }
        EXPECT_EQ(silence, 0);
        EXPECT_NEAR(double(leftOut), double(row.leftOutMicros), 1500.0);
        if (row.leftOutMicros > 0) {
            // What is kept lies from the resume on, whatever the deliveries that came sooner as the
            // server caught up suggested: the other side is placed against this account.
            EXPECT_NEAR(double(pace.startHeardAtMicros().value_or(0)), double(resumeMs * 1000), 1000.0);
        }
        ASSERT_TRUE(releasedAtMs.has_value());
        if (row.releasedAfterMs < 0) {
            EXPECT_EQ(*releasedAtMs, row.firstMs) << "a side without a count is held";
        } else {
            EXPECT_GE(*releasedAtMs, row.releasedAfterMs);
            EXPECT_LT(*releasedAtMs, row.releasedAfterMs + 100);
        }
    }
}

// The stream moves to another device while its resumed opening is still held, and the new device
// hands over 40 ms again. The opening goes out whole at the move, and what the move repeated is
// left out of what came since the move, not out of the opening held before it.
TEST(TrackPace, AMoveWhileAResumedOpeningIsHeldLeavesTheOpeningWhole)
{
    constexpr qint64 resumeMs = 10000;
    constexpr qint64 blockMicros = 85333;
    constexpr int moveBlock = 4;
    TrackPace pace;
    pace.restartAt(resumeMs);
    qint64 heldSinceMove = 0, leftOut = 0, silence = 0;
    bool released = false;
    qint64 answeredAt = resumeMs * 1000 + 40000 - blockMicros;
    // Long enough after the move for a count that says it cost something to settle.
    for (int k = 0; k < 40; ++k) {
        const qint64 at = resumeMs * 1000 + 40000 + k * blockMicros;
        const qint64 level = k > moveBlock ? 40000 : 0;
        const auto p = pace.place(at / 1000, blockMicros, 0, k == moveBlock, TrackPace::ServerCount{answeredAt + level, answeredAt, 0});
        answeredAt = at;
        silence += p.silenceMicros + p.heldSilenceMicros;
        if (k < moveBlock) {
            EXPECT_TRUE(p.hold) << "the opening is held at block " << k;
            continue;
        }
        if (k == moveBlock) {
            EXPECT_TRUE(p.release && p.releasedResume && p.heldDropMicros == 0) << "the opening goes out whole at the move";
            EXPECT_TRUE(p.hold) << "the move holds from its first buffer";
        } else if (p.release) {
            EXPECT_FALSE(p.releasedResume);
            EXPECT_LE(p.heldDropMicros, heldSinceMove) << "left out beyond what came since the move";
            leftOut += p.heldDropMicros;
            released = true;
        }
        if (p.hold)
            heldSinceMove += blockMicros - p.dropMicros;
        leftOut += p.dropMicros;
    }
    EXPECT_TRUE(released);
    EXPECT_NEAR(double(leftOut), 40000.0, 1000.0);
    EXPECT_LE(silence, 1000) << "the blocks' whole milliseconds only";
}
