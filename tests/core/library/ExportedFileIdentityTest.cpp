/*
 * Tests how an exported Markdown file is recognised as one meeting's, and how its identifier is
 * read back. It also tests how a free name is chosen when names collide, and how a meeting's file
 * is found again. Recognition looks at a marker comment alone on the first line, or a kelvara_id
 * key in front matter that opens the file. It reads only the first 500 characters, and only from
 * regular files that are valid UTF-8 throughout. availablePath walks the candidate names from
 * ExportFileNaming. locate tries the stored path, then those names, then every entry of the bound
 * directory. Each test works in a fresh temporary directory.
 */
#include "core/common/StoredValues.h"
#include "core/library/ExportFileNaming.h"
#include "core/library/ExportedFileIdentity.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kelvara;
using namespace kelvara::ExportedFileIdentity;

namespace {

// kId and kIdText are the same identifier as a UUID and as text; kOther plays a second meeting.
const QUuid kId = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid kOther = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
const QString kIdText = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Returns the path so a test can create a file and keep its name in one expression. A failed open
// is recorded as a test failure, but the path still comes back.
QString write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QString write(const QString& path, const QString& text) { return write(path, text.toUtf8()); }

// Builds the marker in the spacing an export writes: one space after the opener, none around the
// colon, one before the closer.
QString marker(const QString& id) { return QStringLiteral("<!-- kelvara:") + id + QStringLiteral(" -->"); }

} // namespace

// A leading byte-order mark and CRLF line ends are accepted. Front matter counts only when "---"
// opens the file. A marker counts only alone on the first line, so one inside a heading or after
// other text is ignored. A kelvara_id line after closed front matter is ignored too.
TEST(ExportedFileIdentityTest, MarkerFormsThatBelongAndThatDoNot)
{
    const QString lower = kIdText.toLower();
    // belongs is isKelvaraExport's answer for kId, and read is extractMeetingId's; the two differ.
    // Looser marker spacing, upper-case KELVARA, and single-quoted or bare front-matter values
    // still belong but are not read. A quoted value followed by a YAML comment is read but does
    // not belong. A lower-case identifier reads as the same UUID.
    const struct {
        QString text;
        bool belongs;
        std::optional<QUuid> read;
    } cases[] = {
        {marker(kIdText) + QStringLiteral("\n# Title\n"), true, kId},
        {QStringLiteral("<!--   kelvara:   ") + kIdText + QStringLiteral("   -->"), true, std::nullopt},
        {marker(lower), true, kId},
        {QStringLiteral("<!-- KELVARA:") + kIdText + QStringLiteral(" -->"), true, std::nullopt},
        {QStringLiteral("---\nkelvara_id: \"") + kIdText + QStringLiteral("\"\ntitle: \"x\"\n---\n"), true, kId},
        {QStringLiteral("---\nkelvara_id: '") + kIdText + QStringLiteral("'\n---\n"), true, std::nullopt},
        {QStringLiteral("---\nkelvara_id: ") + kIdText + QStringLiteral("\n---\n"), true, std::nullopt},
        {QStringLiteral("---\n   kelvara_id:\"") + lower + QStringLiteral("\"   \n---\n"), true, kId},
        {QStringLiteral("---\ntitle: kelvara_id: ") + kIdText + QStringLiteral("\n---\n"), false, std::nullopt},
        {QStringLiteral("---\nkelvara_id: \"") + kIdText + QStringLiteral("\" # note\n---\n"), false, kId},
        {QStringLiteral("Meeting ") + kIdText + QStringLiteral(" notes"), false, std::nullopt},
        {marker(uuidText(kOther)), false, kOther},
        // Front matter opens the file or is not front matter.
        {QStringLiteral("<!-- kelvara:ABC-DEF -->\n---\nkelvara_id: \"") + kIdText + QStringLiteral("\"\n"), false,
         std::nullopt},
        {QString(), false, std::nullopt},
        // A marker counts only where an export writes it, alone on that line: a title can quote one.
        {QStringLiteral("<!-- kelvara:") + uuidText(kOther) + QStringLiteral(" -->\n# Notes ") + marker(kIdText) + u'\n', false,
         kOther},
        {QStringLiteral("# ") + marker(kIdText) + u'\n', false, std::nullopt},
        {QStringLiteral("---\nkelvara_id: \"") + uuidText(kOther) + QStringLiteral("\"\ntitle: \"x\"\n---\n# x\nkelvara_id: \"")
             + kIdText + QStringLiteral("\"\n"),
         false, kOther},
        {QStringLiteral("Some text\n") + marker(kIdText) + u'\n', false, std::nullopt},
        {QStringLiteral("\uFEFF") + marker(kIdText) + QStringLiteral("\r\n# Title\r\n"), true, kId},
    };
    const QString dir = test::makeTempDir();
    int n = 0;
    for (const auto& c : cases) {
        // Both functions take a path, so each case is written to its own file.
        const QString path = write(dir + QStringLiteral("/case%1.md").arg(n++), c.text);
        EXPECT_EQ(isKelvaraExport(path, kId), c.belongs) << qPrintable(c.text);
        EXPECT_EQ(extractMeetingId(path), c.read) << qPrintable(c.text);
    }
}

// Another meeting's file whose title quotes this meeting's marker is never taken for this one's,
// so deleting this meeting leaves it alone.
TEST(ExportedFileIdentityTest, AMarkerQuotedInATitleLocatesNothing)
{
    const QString dir = test::makeTempDir();
    const QString others = write(dir + QStringLiteral("/2026-03-05-Quoted.md"),
                                 marker(uuidText(kOther)) + QStringLiteral("\n# Quoted ") + marker(kIdText) + u'\n');
    // The candidate names come from a different title, so no name points at the quoted file.
    const QStringList names = ExportFileNaming::candidateNames(QStringLiteral("2026-03-05-Mine"), kId);
    EXPECT_EQ(locate(kId, std::nullopt, names, dir), std::nullopt);
    // Even handed as the stored path, the file is rejected: its first-line marker names kOther,
    // and the quoted marker sits in a heading.
    EXPECT_EQ(locate(kId, others, names, dir), std::nullopt);
    // For kOther the same file is found, though neither a stored path nor a candidate name leads
    // to it.
    EXPECT_EQ(locate(kOther, std::nullopt, names, dir), others);
}

TEST(ExportedFileIdentityTest, OnlyTheFirst500CharactersCount)
{
    const QString dir = test::makeTempDir();
    // A decomposed "é" is one character of two UTF-16 units: the window counts characters.
    const QString accent = QStringLiteral("e\u0301");
    const QString key = QStringLiteral("kelvara_id: \"") + kIdText + QStringLiteral("\"\n");
    // "---\nx: " is 7 characters. After 420 accents and a newline, the 51-character key line spans
    // characters 429 to 479, inside the window. 840 UTF-16 units would push it out, which is why
    // the window counts characters.
    const QString within = write(dir + QStringLiteral("/within.md"), QStringLiteral("---\nx: ") + accent.repeated(420) + u'\n' + key);
    // Here 460 accents start the key line at 469 and end it at 519, past the window.
    const QString beyond = write(dir + QStringLiteral("/beyond.md"), QStringLiteral("---\nx: ") + accent.repeated(460) + u'\n' + key);
    // 470 single-unit CJK characters start the key line at 479 and end it at 529, also past the
    // window.
    const QString cjk = write(dir + QStringLiteral("/cjk.md"), QStringLiteral("---\nx: ") + QString(470, QChar(0x4F1A)) + u'\n' + key);
    EXPECT_TRUE(isKelvaraExport(within, kId));
    EXPECT_EQ(extractMeetingId(within), kId);
    EXPECT_FALSE(isKelvaraExport(beyond, kId));
    EXPECT_FALSE(extractMeetingId(beyond).has_value());
    EXPECT_FALSE(isKelvaraExport(cjk, kId));
}

TEST(ExportedFileIdentityTest, FilesThatAreNotUtf8OrNotRegularHaveNoIdentity)
{
    const QString dir = test::makeTempDir();
    const QByteArray good = marker(kIdText).toUtf8() + "\n# Title\n";
    // A lone 0xE9 after ASCII is not a valid UTF-8 sequence.
    const QString latin1 = write(dir + QStringLiteral("/latin1.md"), good + "Caf\xe9\n");
    // The bad byte lies far past the window: the whole file must still be UTF-8.
    const QString lateBad = write(dir + QStringLiteral("/late.md"), good + QByteArray(300000, 'x') + "\xff");
    // A three-byte lead followed by only one continuation byte at end of file.
    const QString truncated = write(dir + QStringLiteral("/truncated.md"), good + "\xe4\xbc");
    // An overlong two-byte form, which UTF-8 forbids.
    const QString overlong = write(dir + QStringLiteral("/overlong.md"), good + "\xc0\xaf");
    // Encodes a UTF-16 surrogate code point, which UTF-8 forbids.
    const QString surrogate = write(dir + QStringLiteral("/surrogate.md"), good + "\xed\xa0\x80");
    for (const QString& path : {latin1, lateBad, truncated, overlong, surrogate}) {
        EXPECT_FALSE(isKelvaraExport(path, kId)) << qPrintable(path);
        EXPECT_FALSE(extractMeetingId(path).has_value()) << qPrintable(path);
    }
    // 600000 valid bytes after the marker still belong; size alone does not exclude a file.
    const QString big = write(dir + QStringLiteral("/big.md"), good + QByteArray(600000, 'y'));
    EXPECT_TRUE(isKelvaraExport(big, kId));

    // Upper-case extension never belongs, though the identifier is still readable.
    const QString upper = write(dir + QStringLiteral("/upper.MD"), good);
    EXPECT_FALSE(isKelvaraExport(upper, kId));
    // The extension check is case-sensitive for belonging, while extractMeetingId does not look at
    // the extension.
    EXPECT_EQ(extractMeetingId(upper), kId);

    // A FIFO or a folder with an .md name must neither block nor count.
    const QString fifo = dir + QStringLiteral("/pipe.md");
    // Opening a FIFO for reading would wait for a writer, so the file type must be checked before
    // any read for these calls to return.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(isKelvaraExport(fifo, kId));
    EXPECT_FALSE(extractMeetingId(fifo).has_value());
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("folder.md")));
    EXPECT_FALSE(isKelvaraExport(dir + QStringLiteral("/folder.md"), kId));
    // A missing file gives false rather than an error.
    EXPECT_FALSE(isKelvaraExport(dir + QStringLiteral("/missing.md"), kId));
}

// The names are tried in order: the base, -2 to -99, the identifier's first group, then the full
// identifier. availablePath returns the first name that is absent or holds kId's identifier, and
// no value when every name is taken by other content.
TEST(ExportedFileIdentityTest, CollisionsTakeTheNextFreeOrOwnName)
{
    const QString dir = test::makeTempDir();
    const QStringList names = ExportFileNaming::candidateNames(QStringLiteral("2026-03-05-Sync"), kId);
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-Sync.md"));

    write(dir + QStringLiteral("/2026-03-05-Sync.md"), marker(uuidText(kOther)));
    // The base holds another meeting's marker, so the next candidate is -2.
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-Sync-2.md"));

    // A file that merely mentions the identifier is reused by the naming, yet is not an export.
    write(dir + QStringLiteral("/2026-03-05-Sync-2.md"), QStringLiteral("see ") + kIdText);
    // Reuse only needs the identifier text somewhere in the file, a looser test than
    // isKelvaraExport, as the next check shows.
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-Sync-2.md"));
    EXPECT_FALSE(isKelvaraExport(dir + QStringLiteral("/2026-03-05-Sync-2.md"), kId));

    // Starting at 2 overwrites the file that mentioned kId, so every numbered name now belongs to
    // kOther.
    for (int n = 2; n <= 99; ++n)
        write(dir + QStringLiteral("/2026-03-05-Sync-%1.md").arg(n), marker(uuidText(kOther)));
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-Sync-6F9619FF.md"));

    // Past "-99" a file of another meeting is never handed out for overwriting.
    write(dir + QStringLiteral("/2026-03-05-Sync-6F9619FF.md"), QByteArray("someone else's notes"));
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-Sync-") + kIdText + QStringLiteral(".md"));
    write(dir + QStringLiteral("/2026-03-05-Sync-") + kIdText + QStringLiteral(".md"), QByteArray("also taken"));
    // With the full-identifier name also taken by other content, no candidate is left.
    EXPECT_FALSE(availablePath(names, dir, kId).has_value());

    // ...but the meeting's own file there is reused.
    write(dir + QStringLiteral("/2026-03-05-Sync-6F9619FF.md"), marker(kIdText));
    // Restoring kId's marker under the short name makes that name reusable again.
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-Sync-6F9619FF.md"));
}

TEST(ExportedFileIdentityTest, DanglingLinkCountsAsTaken)
{
    const QString dir = test::makeTempDir();
    const QString outside = test::makeTempDir(QStringLiteral("outside")) + QStringLiteral("/target.md");
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/2026-03-05-x.md")));
    const QStringList names = ExportFileNaming::candidateNames(QStringLiteral("2026-03-05-x"), kId);
    // A symbolic link whose target does not exist still occupies its name, so availablePath skips
    // it for -2.
    EXPECT_EQ(availablePath(names, dir, kId), dir + QStringLiteral("/2026-03-05-x-2.md"));
}

TEST(ExportedFileIdentityTest, LocateTriesStoredPathThenNameThenEveryEntry)
{
    const QString dir = test::makeTempDir(QStringLiteral("bound"));
    const QString elsewhere = test::makeTempDir(QStringLiteral("elsewhere"));
    const QStringList names = ExportFileNaming::candidateNames(QStringLiteral("2026-03-05-Sync"), kId);

    EXPECT_FALSE(locate(kId, std::nullopt, names, dir).has_value());
    // With nothing on disk and no stored path, there is no result, whether or not a directory is
    // bound.
    EXPECT_FALSE(locate(kId, std::nullopt, names, std::nullopt).has_value());

    const QString stored = write(elsewhere + QStringLiteral("/old name.md"), marker(kIdText));
    // A stored path holding the marker wins even outside the bound directory, and needs no
    // directory at all.
    EXPECT_EQ(locate(kId, stored, names, dir), stored);
    EXPECT_EQ(locate(kId, stored, names, std::nullopt), stored);

    const QString byName = write(dir + QStringLiteral("/2026-03-05-Sync.md"), marker(kIdText));
    QFile::remove(stored);
    // Once the stored file is gone, the candidate name in the bound directory comes next.
    EXPECT_EQ(locate(kId, stored, names, dir), byName);

    QFile::remove(byName);
    const QString renamed = write(dir + QStringLiteral("/renamed by hand.md"), QStringLiteral("---\nkelvara_id: '") + kIdText + QStringLiteral("'\n---\n"));
    write(dir + QStringLiteral("/unrelated.md"), marker(uuidText(kOther)));
    // With both gone, every entry is examined. Single-quoted front matter is enough, as it was for
    // belonging in the marker table. The unrelated file is passed over because it names kOther.
    EXPECT_EQ(locate(kId, stored, names, dir), renamed);
    // A bound directory that does not exist yields no value.
    EXPECT_FALSE(locate(kId, stored, names, dir + QStringLiteral("/gone")).has_value());
}
