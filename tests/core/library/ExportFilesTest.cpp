/*
 * Checks the file helpers used by exports: writeAtomically replaces a file's contents whole or
 * throws GenericError, and move renames through a rename function that can be injected. When that
 * function answers EXDEV, move copies and then removes. The injected lambdas return errno values,
 * so the EXDEV path and other errors run on a single file system. sameFile tells whether two paths
 * reach one file, and move relies on it so that a file is not removed after being "copied" onto
 * itself.
 */
#include "core/common/AppError.h"
#include "core/library/ExportFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

using namespace kelvara;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ExportFilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles)
{
    const QString dir = test::makeTempDir();
    const QString path = dir + QStringLiteral("/note.md");
    ExportFiles::writeAtomically(path, "first");
    ExportFiles::writeAtomically(path, "second, longer");
    EXPECT_EQ(readAll(path), QByteArray("second, longer"));
    // Hidden entries are listed too, so a dot-named temporary file left behind would make this
    // fail.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("note.md")});
}

TEST(ExportFilesTest, AtomicWriteIntoMissingFolderThrowsAndWritesNothing)
{
    const QString dir = test::makeTempDir();
    EXPECT_THROW(ExportFiles::writeAtomically(dir + QStringLiteral("/gone/note.md"), "x"), GenericError);
    // The failed write creates no part of the missing path.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/gone")));
}

TEST(ExportFilesTest, MoveAcrossFileSystemsCopiesThenRemoves)
{
    const QString a = test::makeTempDir(QStringLiteral("a"));
    const QString b = test::makeTempDir(QStringLiteral("b"));
    int calls = 0;
    // The fake rename counts its calls and always answers EXDEV, forcing the copy-then-remove
    // path.
    ExportFiles files([&](const QByteArray&, const QByteArray&) {
        ++calls;
        return EXDEV;
    });
    const QByteArray content = QByteArray("<!-- kelvara:x -->\n") + QByteArray(200000, 'z');
    ExportFiles::writeAtomically(a + QStringLiteral("/n.md"), content);
    // The destination already exists; after the move it must hold the full source content.
    ExportFiles::writeAtomically(b + QStringLiteral("/n.md"), "old copy");
    files.move(a + QStringLiteral("/n.md"), b + QStringLiteral("/n.md"));
    // Rename is tried exactly once before falling back to the copy.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(QFile::exists(a + QStringLiteral("/n.md")));
    EXPECT_EQ(readAll(b + QStringLiteral("/n.md")), content);
}

TEST(ExportFilesTest, FailedMoveKeepsTheOriginal)
{
    const QString a = test::makeTempDir(QStringLiteral("a"));
    ExportFiles::writeAtomically(a + QStringLiteral("/n.md"), "keep me");
    // Another error than EXDEV is reported as it is.
    ExportFiles denied([](const QByteArray&, const QByteArray&) { return EACCES; });
    // With EACCES there is no copy fallback; the error is thrown.
    EXPECT_THROW(denied.move(a + QStringLiteral("/n.md"), a + QStringLiteral("/m.md")), GenericError);
    // A copy into a folder that does not exist fails before anything is removed.
    ExportFiles crossing([](const QByteArray&, const QByteArray&) { return EXDEV; });
    EXPECT_THROW(crossing.move(a + QStringLiteral("/n.md"), a + QStringLiteral("/gone/n.md")), GenericError);
    EXPECT_EQ(readAll(a + QStringLiteral("/n.md")), QByteArray("keep me"));
    // The real rename works within one file system.
    ExportFiles real;
    real.move(a + QStringLiteral("/n.md"), a + QStringLiteral("/m.md"));
    EXPECT_EQ(readAll(a + QStringLiteral("/m.md")), QByteArray("keep me"));
}

// One file under two names (a linked folder standing in for a bind mount, where rename(2) answers
// EXDEV): nothing to move, and the file survives.
TEST(ExportFilesTest, MoveOntoTheSameFileUnderAnotherNameKeepsIt)
{
    const QString real = test::makeTempDir(QStringLiteral("real"));
    const QString alias = test::makeTempDir(QStringLiteral("links")) + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(real, alias));
    ExportFiles::writeAtomically(real + QStringLiteral("/n.md"), "only copy");
    EXPECT_TRUE(ExportFiles::sameFile(real + QStringLiteral("/n.md"), alias + QStringLiteral("/n.md")));
    // A path that does not exist is never the same file.
    EXPECT_FALSE(ExportFiles::sameFile(real + QStringLiteral("/n.md"), real + QStringLiteral("/missing.md")));
    ExportFiles crossing([](const QByteArray&, const QByteArray&) { return EXDEV; });
    // Source and destination reach one file through the linked folder, so the copy step would
    // overwrite the file with itself and the removal would delete the only copy.
    crossing.move(real + QStringLiteral("/n.md"), alias + QStringLiteral("/n.md"));
    EXPECT_EQ(readAll(real + QStringLiteral("/n.md")), QByteArray("only copy"));
}
