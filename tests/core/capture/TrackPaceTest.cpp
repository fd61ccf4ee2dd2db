// A side held to the clock through what a server and a busy machine do to its deliveries: once they
// are steady again, a sample lies where it was heard against the track's start, whatever was put in
// or left out before it.
#include "core/capture/TrackPace.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kelvara;

namespace {

struct Delivery {
    qint64 atMs;            // handed over then
    qint64 micros;          // of sound, heard right after what came before
    qint64 queuedMicros = 0; // held behind it, as the deliverer says
    qint64 lostBefore = 0;  // heard before it and never delivered
    bool afterGap = false;  // the deliverer says time may be missing before it
};

// Steady blocks of 85 ms from fromMs on, each handed over as its sound ends.
void steady(std::vector<Delivery>& out, qint64 fromMs, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back({fromMs + 85 * i, 85000});
}

} // namespace

TEST(TrackPace, EverySampleStaysWhereItWasHeardAgainstTheTracksStart)
{
    struct Row {
        const char* name;
        std::vector<Delivery> deliveries;
        qint64 lostMicros; // what never came, to be silence
        bool keptWhole = false; // all of it came, soon enough: nothing to put in or leave out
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

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrackPace pace;
        qint64 heard = 0;    // when the next delivered sample was heard, from the first one's
        qint64 position = 0; // the track's length
        qint64 silence = 0;
        qint64 dropped = 0;
        std::optional<qint64> offset; // a sample's place on the track less when it was heard
        for (const Delivery& d : row.deliveries) {
            heard += d.lostBefore;
            const TrackPace::Placement p = pace.place(d.atMs, d.micros, d.queuedMicros, d.afterGap);
            position += p.silenceMicros;
            silence += p.silenceMicros;
            ASSERT_LE(p.dropMicros, d.micros);
            heard += p.dropMicros;
            dropped += p.dropMicros;
            position += d.micros - p.dropMicros;
            heard += d.micros - p.dropMicros;
            if (!offset)
                offset = position - heard;
        }
        // Once the deliveries are steady again, to the millisecond: what was put in for a late
        // delivery has been taken out of what came behind it.
        EXPECT_NEAR(double(position - heard), double(*offset), 1000.0);
        EXPECT_GE(silence, row.lostMicros);
        if (row.keptWhole) {
            EXPECT_EQ(silence, 0);
            EXPECT_EQ(dropped, 0);
        }
        // The track's account of when it was heard meets the last, steady delivery's, which the
        // other side is placed against.
        const qint64 lastEndMicros = row.deliveries.back().atMs * 1000;
        EXPECT_NEAR(double(pace.endHeardAtMicros().value_or(0)), double(lastEndMicros), 1000.0);
        EXPECT_NEAR(double(pace.startHeardAtMicros().value_or(0)), double(lastEndMicros - position), 1000.0);
    }
}
