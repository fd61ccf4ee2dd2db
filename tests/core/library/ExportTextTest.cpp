/*
 * Checks the text helpers that exports use: duration wording, long and front-matter dates, SRT and
 * JSON timestamps, and YAML double-quoted escaping. It also checks the export format's raw values
 * and display names, and the JSON writer's layout and number text. Each test compares exact
 * strings, so any change in spacing, rounding or escaping fails. The YAML test instead parses its
 * output back with yaml-cpp. It therefore pins that escaping round-trips, not one particular
 * spelling.
 */
#include "core/library/ExportFormat.h"
#include "core/library/ExportText.h"
#include "core/library/JsonWriter.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <limits>

using namespace kelvara;

// Below 60 the count stays in seconds; from 60 on it is whole minutes rounded down. So 119 gives 1
// minute, and 7325 gives 122 (7325 / 60 = 122.08). One minute is singular but one second is not.
// Negative values stay in seconds, and an absent value gives an empty string.
TEST(ExportText, DurationTexts)
{
    const struct {
        std::optional<qint64> seconds;
        const char* text;
    } cases[] = {
        {std::nullopt, ""},        {0, "0 seconds"},      {1, "1 seconds"},    {59, "59 seconds"},
        {60, "1 minute"},          {119, "1 minute"},     {120, "2 minutes"},  {3600, "60 minutes"},
        {-5, "-5 seconds"},        {7325, "122 minutes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExportText::durationText(c.seconds), QString::fromUtf8(c.text)) << c.text;
}

TEST(ExportText, LongDateHasNoWeekdayAndFollowsTheZone)
{
    // The locale's zone converts the instant before formatting. 15:00 UTC on the 5th is still the
    // 5th in New York.
    const ExportLocale us{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("America/New_York")};
    EXPECT_EQ(ExportText::longDate(QDateTime(QDate(2026, 3, 5), QTime(15, 0), QTimeZone::utc()), us),
              QStringLiteral("March 5, 2026"));
    // 02:00 UTC on the 6th is still the 5th in New York; the front-matter date stays in UTC.
    const QDateTime lateEvening(QDate(2026, 3, 6), QTime(2, 0), QTimeZone::utc());
    EXPECT_EQ(ExportText::longDate(lateEvening, us), QStringLiteral("March 5, 2026"));
    // frontMatterDate ignores the locale's zone and prints the UTC calendar day in ISO form, so
    // the same instant gives the 6th here.
    EXPECT_EQ(ExportText::frontMatterDate(lateEvening), QStringLiteral("2026-03-06"));

    const QDate day(2026, 3, 5);
    const struct {
        QLocale locale;
        const char* text;
    } others[] = {
        {QLocale(QLocale::C), "March 5, 2026"},
        {QLocale(QLocale::German, QLocale::Germany), "5. März 2026"},
        {QLocale(QLocale::French, QLocale::France), "5 mars 2026"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "5 March 2026"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "2026年3月5日"},
    };
    // Noon UTC in a UTC zone keeps every case on the 5th, so only the locale's long-date pattern
    // varies. The C locale formats like US English.
    for (const auto& c : others) {
        const ExportLocale where{c.locale, QTimeZone::utc()};
        EXPECT_EQ(ExportText::longDate(QDateTime(day, QTime(12, 0), QTimeZone::utc()), where), QString::fromUtf8(c.text))
            << qPrintable(c.locale.name());
    }
}

// The fields are hours:minutes:seconds,milliseconds. For example, 3723004 ms is 3600000 (1 h) +
// 120000 (2 min) + 3000 (3 s) + 4 ms.
TEST(ExportText, SrtTimestamps)
{
    EXPECT_EQ(ExportText::srtTimestamp(0), QStringLiteral("00:00:00,000"));
    EXPECT_EQ(ExportText::srtTimestamp(3723004), QStringLiteral("01:02:03,004"));
    EXPECT_EQ(ExportText::srtTimestamp(3725004), QStringLiteral("01:02:05,004"));
    EXPECT_EQ(ExportText::srtTimestamp(99 * 3600000LL + 59 * 60000 + 59999), QStringLiteral("99:59:59,999"));
    // Hours are at least two digits and widen past 99 rather than wrapping, so 100 h + 1 ms keeps
    // all 100 hours.
    EXPECT_EQ(ExportText::srtTimestamp(100 * 3600000LL + 1), QStringLiteral("100:00:00,001"));
    EXPECT_EQ(ExportText::srtTimestamp(1234 * 3600000LL), QStringLiteral("1234:00:00,000"));
}

TEST(ExportText, JsonTimeIsUtcWithoutFraction)
{
    // At UTC+1 (offset 3600 s), 09:04:07.999 is 08:04:07.999 UTC. The milliseconds are dropped,
    // not rounded, so the seconds stay 07.
    EXPECT_EQ(ExportText::jsonTime(QDateTime(QDate(2026, 3, 5), QTime(9, 4, 7, 999), QTimeZone(3600))),
              QStringLiteral("2026-03-05T08:04:07Z"));
}

TEST(ExportText, YamlQuotedReadsBackAsWritten)
{
    // The inputs cover quotes, backslashes (one trailing), colon and hash, line breaks, document
    // markers, C0 controls, Unicode separators, DEL, text beyond the Basic Multilingual Plane, and
    // a null string.
    const QString texts[] = {
        QStringLiteral("Plain title"),
        QStringLiteral("She said \"hi\""),
        QStringLiteral("C:\\Users\\ada"),
        QStringLiteral("Ends with backslash \\"),
        QStringLiteral("key: value # not a comment"),
        QStringLiteral("line one\nline two\r\nthree\tfour"),
        QStringLiteral("---\n..."),
        QStringLiteral("bell\x07 and \x1b escape"),
        QStringLiteral("sep\u2028par\u2029nel\u0085del\u007f"),
        QStringLiteral("日本語の会議 — ünïcödé 🎉"),
        QString(),
    };
    for (const QString& text : texts) {
        // The test supplies the surrounding double quotes, so yamlQuoted returns only the escaped
        // body.
        const QString doc = QStringLiteral("title: \"") + ExportText::yamlQuoted(text) + QStringLiteral("\"\n");
        YAML::Node node;
        ASSERT_NO_THROW(node = YAML::Load(doc.toStdString())) << doc.toStdString();
        // A null QString reads back as an empty string, and Qt compares the two as equal, so that
        // case passes too.
        EXPECT_EQ(QString::fromStdString(node["title"].as<std::string>()), text) << doc.toStdString();
    }
    // Pins one spelling: each double quote becomes backslash-quote, and the colon is left alone
    // inside quotes.
    EXPECT_EQ(ExportText::yamlQuoted(QStringLiteral("Weekly: \"Q3\" sync")), QStringLiteral("Weekly: \\\"Q3\\\" sync"));
}

TEST(ExportFormatTest, RawValuesAndNames)
{
    EXPECT_EQ(rawValue(ExportFormat::markdown), QStringLiteral("md"));
    EXPECT_EQ(rawValue(ExportFormat::obsidian), QStringLiteral("obsidian"));
    EXPECT_EQ(displayName(ExportFormat::markdown), QStringLiteral("Markdown (.md)"));
    EXPECT_EQ(displayName(ExportFormat::obsidian), QStringLiteral("Obsidian (.md)"));
    EXPECT_EQ(exportFormatFromRaw(QStringLiteral("obsidian")), ExportFormat::obsidian);
    EXPECT_EQ(exportFormatFromRaw(QStringLiteral("md")), ExportFormat::markdown);
    // Parsing accepts only the exact lower-case raw values. Case variants, the word markdown,
    // unknown extensions and the empty string give no value.
    for (const char* other : {"", "MD", "Obsidian", "markdown", "txt"})
        EXPECT_FALSE(exportFormatFromRaw(QString::fromLatin1(other)).has_value()) << other;
}

TEST(JsonWriterTest, LayoutSortedKeysAndEscapes)
{
    JsonValue inner = JsonValue::object();
    inner.set(QStringLiteral("z"), JsonValue::integer(-3));
    inner.set(QStringLiteral("a"), JsonValue::array());
    JsonValue list = JsonValue::array();
    list.append(JsonValue::string(QStringLiteral("a/b")));
    list.append(JsonValue::number(12.0));
    JsonValue root = JsonValue::object();
    root.set(QStringLiteral("title"), JsonValue::string(QStringLiteral("Q3 \"plan\"\\ é\n\t\x01")));
    root.set(QStringLiteral("inner"), std::move(inner));
    root.set(QStringLiteral("list"), std::move(list));
    const auto bytes = JsonWriter::write(root);
    // write returns an optional byte array; it only has a value when serialisation succeeded.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(QString::fromUtf8(*bytes), QStringLiteral("{\n"
                                                        "  \"inner\" : {\n"
                                                        "    \"a\" : [\n"
                                                        "\n"
                                                        "    ],\n"
                                                        "    \"z\" : -3\n"
                                                        "  },\n"
                                                        "  \"list\" : [\n"
                                                        "    \"a\\/b\",\n"
                                                        "    12\n"
                                                        "  ],\n"
                                                        "  \"title\" : \"Q3 \\\"plan\\\"\\\\ é\\n\\t\\u0001\"\n"
                                                        "}"));
}

// Integral doubles lose the ".0". 0.1 + 0.2 keeps the 17 significant digits that read back as the
// same double. Small magnitudes use an exponent padded to two digits.
TEST(JsonWriterTest, NumbersShortestAndNonFiniteFails)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {{12.0, "12"}, {0.0, "0"}, {12.5, "12.5"}, {0.1 + 0.2, "0.30000000000000004"},
                 {1.25e-7, "1.25e-07"}, {-3.0, "-3"}, {123456789.0, "123456789"}};
    for (const auto& c : cases)
        EXPECT_EQ(JsonWriter::numberText(c.value), QString::fromLatin1(c.text)) << c.text;
    // Infinity or NaN anywhere makes the whole write return no value instead of text that is not
    // JSON.
    for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        JsonValue root = JsonValue::object();
        root.set(QStringLiteral("x"), JsonValue::number(bad));
        EXPECT_FALSE(JsonWriter::write(root).has_value());
    }
}
