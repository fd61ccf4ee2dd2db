/*
 * Tests TranscriptTimeline, which turns a transcript's full text and its segments into rows of
 * speaker kind, text and an optional start time, and formats start labels. seg() builds segments
 * 500 ms long with only a start and a text, and times() keeps just each row's start so the tables
 * compare times alone. Parsing cases check the "Me: " and "Them: " prefixes and how lines split.
 * Anchor cases check when segment starts attach to lines, and label cases check minute and hour
 * formats.
 */
#include "core/records/TranscriptTimeline.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kelvara;
using Kind = TranscriptTimeline::Kind;
using Row = TranscriptTimeline::Row;

namespace {

Segment seg(qint64 startMs, const QString& text)
{
    Segment s;
    s.id = QUuid::createUuid();
    s.start_ms = startMs;
    s.end_ms = startMs + 500;
    s.text = text;
    return s;
}

std::vector<std::optional<qint64>> times(const std::vector<Row>& rows)
{
    std::vector<std::optional<qint64>> out;
    for (const Row& r : rows)
        out.push_back(r.startMs);
    return out;
}

// Shortens the optional times in the tables below.
constexpr std::nullopt_t none = std::nullopt;

} // namespace

TEST(TranscriptTimelineRows, LinesParseIntoKindsAndTexts)
{
    struct Case {
        QString fullText;
        std::vector<Row> expected;
    };
    // Each row is {index, kind, text, start}; an empty text still yields one plain row at index 0.
    const std::vector<Case> cases = {
        {QString(), {{0, Kind::plain, QString(), none}}},
        {QStringLiteral("Me: hello\nThem: hi there\nnote"),
         {{0, Kind::me, QStringLiteral("hello"), none}, {1, Kind::them, QStringLiteral("hi there"), none},
          {2, Kind::plain, QStringLiteral("note"), none}}},
        // No space after the colon, or lower case: plain, whole line kept.
        {QStringLiteral("Me:hello\nme: hi\nThem:x"),
         {{0, Kind::plain, QStringLiteral("Me:hello"), none}, {1, Kind::plain, QStringLiteral("me: hi"), none},
          {2, Kind::plain, QStringLiteral("Them:x"), none}}},
        {QStringLiteral("Me: "), {{0, Kind::me, QString(), none}}},
        // Empty lines are kept, a trailing line feed gives a last empty line, nothing is trimmed.
        {QStringLiteral("Me:  spaced \n\nThem: x\n"),
         {{0, Kind::me, QStringLiteral(" spaced "), none}, {1, Kind::plain, QString(), none},
          {2, Kind::them, QStringLiteral("x"), none}, {3, Kind::plain, QString(), none}}},
        // A carriage return is not a line break.
        {QStringLiteral("Me: a\rb"), {{0, Kind::me, QStringLiteral("a\rb"), none}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptTimeline::rows(c.fullText, {}), c.expected) << c.fullText.toStdString();
}

TEST(TranscriptTimelineRows, TimesFollowTheAnchorRules)
{
    struct Case {
        const char* name;
        QString fullText;
        std::vector<Segment> segments;
        std::vector<std::optional<qint64>> expected;
    };
    const QString meThem = QStringLiteral("Me: A\nThem: B");
    const QString fivePlain = QStringLiteral("p0\np1\np2\np3\np4");
    // Segments are sorted by start and paired with lines in order; one mismatch or a bad start
    // drops every time.
    const std::vector<Case> cases = {
        {"speaker lines always get their start", meThem, {seg(0, "A"), seg(4000, "B")}, {0, 4000}},
        {"sorting pairs the me line with B: no times", meThem, {seg(1500, "A"), seg(0, "B")}, {none, none}},
        {"a single line at 0", QStringLiteral("Me: A"), {seg(0, "A")}, {0}},
        {"all starts at 0: no times", QStringLiteral("Me: A\nThem: B\nMe: C"), {seg(0, "A"), seg(0, "B"), seg(0, "C")},
         {none, none, none}},
        {"a negative start: no times", meThem, {seg(-1, "A"), seg(5, "B")}, {none, none}},
        {"fewer segments than lines: no times", meThem, {seg(0, "A")}, {none, none}},
        {"no segments: no times", meThem, {}, {none, none}},
        {"a mismatching text: no times", meThem, {seg(0, "A"), seg(10, "C")}, {none, none}},
        {"the raw line may match", QStringLiteral("Me: A\nThem: B"), {seg(0, "Me: A"), seg(10, "B")}, {0, 10}},
        {"spaces and tabs around do not matter", QStringLiteral(" Me: A\t\nThem:  B "), {seg(0, "\tMe: A"), seg(10, "B  ")},
         {0, 10}},
        {"plain lines need a minute since the last anchor", fivePlain,
         {seg(0, "p0"), seg(30000, "p1"), seg(60000, "p2"), seg(90000, "p3"), seg(125000, "p4")},
         {0, none, 60000, none, 125000}},
        {"a speaker line resets the anchor", QStringLiteral("p0\nThem: t\np2"), {seg(0, "p0"), seg(30000, "t"), seg(60000, "p2")},
         {0, 30000, none}},
        {"the first plain line always gets its start", QStringLiteral("p0\np1"), {seg(5000, "p0"), seg(64999, "p1")}, {5000, none}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(times(TranscriptTimeline::rows(c.fullText, c.segments)), c.expected) << c.name;
}

TEST(TranscriptTimelineRows, EqualStartsKeepTheirStoredOrder)
{
    // Both start at 1000; stable sorting keeps "A" first, so the lines match.
    const auto rows = TranscriptTimeline::rows(QStringLiteral("Me: A\nThem: B\nMe: C"), {seg(1000, "A"), seg(1000, "B"), seg(0, "X")});
    EXPECT_EQ(times(rows), (std::vector<std::optional<qint64>>{none, none, none})); // X sorts first: mismatch
    // Sorted, X(0), A(1000) and B(1000) line up with the lines X, A and B, so all three get times,
    // including the two equal starts.
    const auto ok = TranscriptTimeline::rows(QStringLiteral("Me: X\nMe: A\nThem: B"), {seg(1000, "A"), seg(1000, "B"), seg(0, "X")});
    EXPECT_EQ(times(ok), (std::vector<std::optional<qint64>>{0, 1000, 1000}));
}

TEST(TranscriptTimelineLabel, FormatsMinutesAndHours)
{
    // Times are floored to whole seconds and negatives show as 0:00; an hour or more adds an hour
    // field, for example 7384000 ms = 7384 s = 2:03:04.
    const std::vector<std::pair<qint64, QString>> cases = {
        {-5, "0:00"}, {0, "0:00"}, {999, "0:00"}, {1000, "0:01"}, {7000, "0:07"}, {725000, "12:05"},
        {3599999, "59:59"}, {3600000, "1:00:00"}, {7384000, "2:03:04"}, {36000000, "10:00:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(TranscriptTimeline::label(ms), text) << ms;
}
