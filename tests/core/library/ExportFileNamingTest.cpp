/*
 * Checks how exported note files are named: a stem made of the start date in a given time zone
 * plus a cleaned title, the ordered candidate names tried when a name is taken, and the cap on a
 * name's length in UTF-8 bytes. Most cases are tables of exact expected strings, and the
 * long-title case also decodes each name to make sure no character was split.
 */
#include "core/library/ExportFileNaming.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::ExportFileNaming;

namespace {
// A fixed start at 14:30 UTC on 5 March, so every stem made in UTC begins with 2026-03-05-.
const QDateTime kMarch5(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc());
}

TEST(ExportFileNamingTest, CleansTitlesAsTheNamesNeed)
{
    // The expectations show that slash, backslash, colon, question mark, star, double quote, angle
    // brackets, bar and control characters (tab, newline, 0x01, 0x7f) each become a dash. Outer
    // whitespace is trimmed first, so a title of only whitespace leaves nothing after the date's
    // dash, while inner spaces and non-ASCII text are kept.
    const struct {
        const char* title;
        const char* stem;
    } cases[] = {
        {"Q3 / Q4: plan?", "2026-03-05-Q3 - Q4- plan-"},
        {"  padded  ", "2026-03-05-padded"},
        {"a\\b*c\"d<e>f|g", "2026-03-05-a-b-c-d-e-f-g"},
        {"", "2026-03-05-"},
        {" \t\n ", "2026-03-05-"},
        {"line\none\ttab", "2026-03-05-line-one-tab"},
        {"nul\x01here\x7f", "2026-03-05-nul-here-"},
        {"../../etc/passwd", "2026-03-05-..-..-etc-passwd"},
        {"Café ☕ 会議", "2026-03-05-Café ☕ 会議"},
    };
    for (const auto& c : cases) {
        const QString stem = exportedFileStem(QString::fromUtf8(c.title), kMarch5, QTimeZone::utc());
        EXPECT_EQ(stem, QString::fromUtf8(c.stem)) << c.title;
        // With every slash replaced, even a title full of ".." parts stays a single name.
        EXPECT_FALSE(stem.contains(u'/'));
    }
}

TEST(ExportFileNamingTest, DateIsTheLocalDayOfTheStart)
{
    // 02:00 UTC on 6 March is the evening of 5 March in New York.
    const QDateTime start(QDate(2026, 3, 6), QTime(2, 0), QTimeZone::utc());
    EXPECT_EQ(exportedFileStem(QStringLiteral("x"), start, QTimeZone("America/New_York")), QStringLiteral("2026-03-05-x"));
    EXPECT_EQ(exportedFileStem(QStringLiteral("x"), start, QTimeZone::utc()), QStringLiteral("2026-03-06-x"));
}

// 101 names: index 0 is the bare stem, indexes 1 to 98 add -2 through -99, index 99 adds the first
// group of the identifier's text, and index 100 adds the whole identifier.
TEST(ExportFileNamingTest, CandidatesRunToNinetyNineThenTheIdentifier)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    const QStringList names = candidateNames(QStringLiteral("2026-03-05-x"), id);
    ASSERT_EQ(names.size(), 101);
    EXPECT_EQ(names.first(), QStringLiteral("2026-03-05-x.md"));
    EXPECT_EQ(names.at(1), QStringLiteral("2026-03-05-x-2.md"));
    EXPECT_EQ(names.at(98), QStringLiteral("2026-03-05-x-99.md"));
    EXPECT_EQ(names.at(99), QStringLiteral("2026-03-05-x-6F9619FF.md"));
    EXPECT_EQ(names.at(100), QStringLiteral("2026-03-05-x-6F9619FF-8B86-D011-B42D-00C04FC964FF.md"));
}

TEST(ExportFileNamingTest, LongTitlesStayWithin255BytesOnCharacterBoundaries)
{
    const QUuid id = QUuid::createUuid();
    // Worked sizes: 400 three-byte characters are 1200 bytes, far past the cap, so the title must
    // be cut.
    const QStringList titles = {
        QString(400, QChar(0x4F1A)),                       // CJK, three bytes each
        QStringLiteral("a") + QString(200, QChar(0x00E9)),   // two-byte characters after an odd start
        QString::fromUtf8("🎉").repeated(100),                // four-byte characters (surrogate pairs)
        QString(300, u'x'),
    };
    for (const QString& title : titles) {
        const QString stem = exportedFileStem(title, kMarch5, QTimeZone::utc());
        for (const QString& name : candidateNames(stem, id)) {
            const QByteArray bytes = name.toUtf8();
            EXPECT_LE(bytes.size(), maxNameBytes) << qPrintable(name);
            // Decoding the bytes and getting the same string back shows the cut fell on a
            // character boundary and not inside a multibyte sequence or a surrogate pair.
            EXPECT_EQ(QString::fromUtf8(bytes), name) << "split character in " << qPrintable(name);
        }
        // mid(11) skips the 11 characters of "2026-03-05-", so the title part must be a prefix of
        // the original.
        EXPECT_TRUE(title.startsWith(stem.mid(11)));
        // Over 200 bytes remain, so the cut removes only what the cap needs.
        EXPECT_GT(stem.toUtf8().size(), 200);
    }
    // The save panels' names are capped the same way.
    for (const QString& suffix : {QStringLiteral("-transcript.md"), QStringLiteral(".srt"), QStringLiteral(".json")}) {
        // The suffix is always kept whole; the title is cut to make room for it.
        const QString name = safeFileName(QString(400, QChar(0x4F1A)), suffix);
        EXPECT_LE(name.toUtf8().size(), maxNameBytes);
        EXPECT_GT(name.toUtf8().size(), 250);
        EXPECT_TRUE(name.endsWith(suffix));
    }
}

TEST(ExportFileNamingTest, SafeFileNameForThePanels)
{
    EXPECT_EQ(safeFileName(QStringLiteral("a/b: c?"), QStringLiteral("-transcript.md")), QStringLiteral("a-b- c--transcript.md"));
    EXPECT_EQ(safeFileName(QStringLiteral("a/b: c?"), QStringLiteral(".srt")), QStringLiteral("a-b- c-.srt"));
    // safeFileName adds no date, and a whitespace-only title leaves just the suffix.
    EXPECT_EQ(safeFileName(QStringLiteral("   "), QStringLiteral("-transcript.md")), QStringLiteral("-transcript.md"));
    EXPECT_EQ(safeFileName(QStringLiteral("   "), QStringLiteral(".json")), QStringLiteral(".json"));
}
