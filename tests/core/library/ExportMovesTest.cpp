/*
 * Checks how ExportService keeps a meeting's exported file in step when the meeting is filed into
 * another folder, unfiled, or retitled. The fixture supplies folders bound to temporary
 * directories, meetings with transcripts, a store read through reload, and results_ and notices_
 * that collect folder-export results and notices. assignMeeting stores the new folder at once,
 * while the file work follows on a queue, so each test calls settle before it looks at files. An
 * empty results_ means a move, rename or delete was enough and no export ran. makeService swaps in
 * a rename hook so that cross-file-system moves can be forced.
 */
#include "LibraryTestSupport.h"

#include "core/library/ExportService.h"

#include <cerrno>
#include <cstdio>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Adds a helper that gives each test a meeting whose file is already in a folder.
class ExportMoves : public LibraryFixture {
protected:
    // A meeting exported into folder, with its transcript.
    Meeting exported(const QString& title, const Project& project)
    {
        const Meeting m = meeting(title, project);
        transcript(m, QStringLiteral("what was said"));
        // Runs the folder export directly; the second argument is false here, and the export runs
        // only when settle is called.
        service_->autoExportToFolder(m.id, false);
        settle();
        // Clears the export's own result so that later checks count only what the test itself
        // triggers.
        results_.clear();
        // Reloads so the returned meeting carries the stored exportedFilePath.
        return reload(m.id);
    }
};

} // namespace

TEST_F(ExportMoves, FilingElsewhereMovesTheFileAndStartsNoExport)
{
    const QString dirA = makeTempDir(QStringLiteral("a"));
    const QString dirB = makeTempDir(QStringLiteral("b"));
    const Project a = folder(QStringLiteral("A"), dirA);
    const Project b = folder(QStringLiteral("B"), dirB);
    const Meeting m = exported(QStringLiteral("Sync"), a);
    // The bytes are kept to show that the move does not rewrite the file.
    const QByteArray bytes = readFile(*m.exportedFilePath);

    service_->assignMeeting(m.id, b.id);
    EXPECT_EQ(reload(m.id).projectID, b.id); // filed at once, the file follows on the queue
    settle();

    EXPECT_TRUE(namesIn(dirA).isEmpty());
    EXPECT_EQ(namesIn(dirB), QStringList{expectedName(m)});
    EXPECT_EQ(readFile(dirB + u'/' + expectedName(m)), bytes);
    EXPECT_EQ(reload(m.id).exportedFilePath, dirB + u'/' + expectedName(m));
    EXPECT_TRUE(results_.empty());
}

// Moving onto another file system: rename(2) answers EXDEV and the file is copied, then removed.
TEST_F(ExportMoves, MovesAcrossFileSystems)
{
    // Counted atomically because the hook is called from the service's work and read back here.
    std::atomic<int> crossings{0};
    makeService([&](const QByteArray&, const QByteArray&) {
        ++crossings;
        return EXDEV;
    });
    const QString dirA = makeTempDir(QStringLiteral("a"));
    const QString dirB = makeTempDir(QStringLiteral("b"));
    const Project a = folder(QStringLiteral("A"), dirA);
    const Project b = folder(QStringLiteral("B"), dirB);
    const Meeting m = exported(QStringLiteral("Sync"), a);
    const QByteArray bytes = readFile(*m.exportedFilePath);
    // A stale copy of the same meeting already at the destination is replaced.
    writeFile(dirB + u'/' + expectedName(m), "<!-- kelvara:" + uuidText(m.id).toUtf8() + " -->\nstale");

    service_->assignMeeting(m.id, b.id);
    settle();
    // One EXDEV answer is enough to switch to copy-then-remove.
    EXPECT_EQ(crossings.load(), 1);
    EXPECT_TRUE(namesIn(dirA).isEmpty());
    EXPECT_EQ(namesIn(dirB), QStringList{expectedName(m)});
    EXPECT_EQ(readFile(dirB + u'/' + expectedName(m)), bytes);
    EXPECT_EQ(reload(m.id).exportedFilePath, dirB + u'/' + expectedName(m));
    EXPECT_TRUE(results_.empty());
}

// Two folders bound to one directory under two spellings (a linked directory here; a bind mount
// makes rename(2) answer EXDEV between them): the destination is the file itself, and copying it
// onto itself and then removing "the original" must not lose it.
TEST_F(ExportMoves, MovingOntoTheSameFileUnderAnotherNameLosesNothing)
{
    makeService([](const QByteArray&, const QByteArray&) { return EXDEV; });
    const QString real = makeTempDir(QStringLiteral("real"));
    const QString alias = makeTempDir(QStringLiteral("links")) + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(real, alias));
    const Project a = folder(QStringLiteral("A"), real);
    const Project b = folder(QStringLiteral("B"), alias);
    const Meeting m = exported(QStringLiteral("Sync"), a);
    const QByteArray bytes = readFile(*m.exportedFilePath);

    service_->assignMeeting(m.id, b.id);
    settle();
    // The file is still in the real directory: copying onto itself and removing the source did not
    // delete it.
    EXPECT_EQ(namesIn(real), QStringList{expectedName(m)});
    EXPECT_EQ(readFile(alias + u'/' + expectedName(m)), bytes);
    // The stored path takes the destination folder's spelling, even though it is the same file.
    EXPECT_EQ(reload(m.id).exportedFilePath, alias + u'/' + expectedName(m));
    EXPECT_TRUE(results_.empty());
}

TEST_F(ExportMoves, UnfilingOrAFolderWithoutDirectoryDeletesTheFile)
{
    const QString dir = makeTempDir(QStringLiteral("a"));
    const Project a = folder(QStringLiteral("A"), dir);
    // A folder with no directory has nowhere to keep a file.
    const Project plain = folder(QStringLiteral("Plain"), std::nullopt);
    const Meeting first = exported(QStringLiteral("First"), a);
    const Meeting second = exported(QStringLiteral("Second"), a);
    ASSERT_EQ(namesIn(dir).size(), 2);

    // Unfiling and filing into the plain folder both delete the file and clear the stored path.
    service_->assignMeeting(first.id, std::nullopt);
    service_->assignMeeting(second.id, plain.id);
    settle();
    EXPECT_TRUE(namesIn(dir).isEmpty());
    EXPECT_FALSE(reload(first.id).projectID.has_value());
    EXPECT_FALSE(reload(first.id).exportedFilePath.has_value());
    EXPECT_EQ(reload(second.id).projectID, plain.id);
    EXPECT_FALSE(reload(second.id).exportedFilePath.has_value());
    EXPECT_TRUE(results_.empty());
}

// Filing in a folder that was deleted meanwhile is refused by the store: the meeting stays where it
// was, and so does its file (which the user may have edited in the vault).
TEST_F(ExportMoves, AnAssignmentThatWasNotStoredLeavesTheFileAlone)
{
    const QString dir = makeTempDir(QStringLiteral("a"));
    const Project a = folder(QStringLiteral("A"), dir);
    const Project gone = folder(QStringLiteral("Gone"), makeTempDir(QStringLiteral("gone")));
    const Meeting m = exported(QStringLiteral("Keep"), a);
    const QByteArray bytes = readFile(*m.exportedFilePath);
    // The target folder is deleted before the assignment, so the store refuses the assignment.
    service_->deleteProject(gone.id);

    service_->assignMeeting(m.id, gone.id);
    settle();
    // The meeting keeps its folder, its stored path and its file bytes.
    EXPECT_EQ(reload(m.id).projectID, a.id);
    EXPECT_EQ(reload(m.id).exportedFilePath, m.exportedFilePath);
    EXPECT_EQ(readFile(*m.exportedFilePath), bytes);
    EXPECT_TRUE(results_.empty());
}

TEST_F(ExportMoves, FilingWithoutAFileExportsWithTheFlagOfTheStoredPath)
{
    const QString dirA = makeTempDir(QStringLiteral("a"));
    const QString dirB = makeTempDir(QStringLiteral("b"));
    const Project a = folder(QStringLiteral("A"), dirA);
    const Project b = folder(QStringLiteral("B"), dirB);

    const Meeting fresh = meeting(QStringLiteral("Fresh"));
    transcript(fresh, QStringLiteral("words"));
    // With nothing exported yet, filing runs an export instead of a move, and its result reports
    // that no missing file was replaced.
    service_->assignMeeting(fresh.id, b.id);
    settle();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].success);
    EXPECT_FALSE(results_[0].replacedMissingFile);

    const Meeting lost = exported(QStringLiteral("Lost"), a);
    // The stored path now points at nothing, so filing becomes an export that is flagged as
    // replacing a missing file.
    QFile::remove(*lost.exportedFilePath);
    service_->assignMeeting(lost.id, b.id);
    settle();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].success);
    EXPECT_TRUE(results_[0].replacedMissingFile);
    EXPECT_EQ(reload(lost.id).exportedFilePath, dirB + u'/' + expectedName(lost));
}

TEST_F(ExportMoves, FilingInTheSameFolderKeepsTheFile)
{
    const QString dir = makeTempDir(QStringLiteral("a"));
    const Project a = folder(QStringLiteral("A"), dir);
    const Meeting m = exported(QStringLiteral("Same"), a);
    // Filing into the folder the meeting is already in leaves the file and the path untouched.
    service_->assignMeeting(m.id, a.id);
    settle();
    EXPECT_EQ(namesIn(dir), QStringList{expectedName(m)});
    EXPECT_EQ(reload(m.id).exportedFilePath, m.exportedFilePath);
    EXPECT_TRUE(results_.empty());
}

// A destination that became a file: the move fails, the export that follows fails with its text,
// and the original stays where it was.
TEST_F(ExportMoves, AFailedMoveLosesNothing)
{
    const QString dirA = makeTempDir(QStringLiteral("a"));
    const QString flat = makeTempDir(QStringLiteral("root")) + QStringLiteral("/flat");
    // A plain file sits where the folder's directory should be.
    writeFile(flat, "a file");
    const Project a = folder(QStringLiteral("A"), dirA);
    const Project broken = folder(QStringLiteral("Broken"), flat);
    const Meeting m = exported(QStringLiteral("Keep"), a);
    const QByteArray bytes = readFile(*m.exportedFilePath);

    service_->assignMeeting(m.id, broken.id);
    settle();
    EXPECT_EQ(readFile(*m.exportedFilePath), bytes);
    EXPECT_EQ(reload(m.id).exportedFilePath, m.exportedFilePath);
    EXPECT_EQ(readFile(flat), QByteArray("a file"));
    ASSERT_EQ(results_.size(), 1u);
    // The failed export reports the folder name and the error text, and the last two fields are
    // empty and false.
    EXPECT_EQ(results_[0], (FolderAutoExportResult{false, QStringLiteral("Broken"),
                                                   QStringLiteral("Path is not a folder: ") + flat, std::nullopt, false}));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].title, QStringLiteral("Folder export failed"));
}

TEST_F(ExportMoves, TitleChangeRenamesAndRewritesTheFile)
{
    const QString dir = makeTempDir(QStringLiteral("a"));
    const Project a = folder(QStringLiteral("A"), dir);
    const Meeting m = exported(QStringLiteral("Notes — Mar 5, 2:30 PM"), a);

    setTitle(m.id, QStringLiteral("Budget: Q3?"));
    service_->handleTitleChange(m.id);
    settle();
    const Meeting renamed = reload(m.id);
    // The new title cleans to "Budget- Q3-" by the naming rules, and the date comes from the
    // meeting's start.
    const QString path = dir + QStringLiteral("/2026-03-05-Budget- Q3-.md");
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("2026-03-05-Budget- Q3-.md")});
    EXPECT_EQ(renamed.exportedFilePath, path);
    const auto t = db().read([&](SQLite::Database& d) { return Transcript::latestForMeeting(d, m.id); });
    // Without a note, the rewritten file is the transcript folder export.
    EXPECT_EQ(readFile(path), ExportService::exportTranscriptForFolder(*t, renamed, a, kUS).toUtf8());

    // A title giving the same name rewrites the text in place.
    setTitle(m.id, QStringLiteral("Budget/ Q3*"));
    service_->handleTitleChange(m.id);
    settle();
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("2026-03-05-Budget- Q3-.md")});
    EXPECT_TRUE(readFile(path).contains("# Budget/ Q3*"));

    // With a note, the rewrite uses the note export.
    const MeetingNote n = note(m, QStringLiteral("- the plan"));
    setTitle(m.id, QStringLiteral("Budget"));
    service_->handleTitleChange(m.id);
    settle();
    const QString newPath = dir + QStringLiteral("/2026-03-05-Budget.md");
    // Once a note exists, the rewrite uses the note export with the latest transcript.
    EXPECT_EQ(readFile(newPath), ExportService::exportToMarkdown(n, reload(m.id), a, t, kUS).toUtf8());
    EXPECT_TRUE(results_.empty());
}

TEST_F(ExportMoves, TitleChangeWithoutAFileDoesNothing)
{
    const QString dir = makeTempDir(QStringLiteral("a"));
    const Project a = folder(QStringLiteral("A"), dir);
    const Meeting never = meeting(QStringLiteral("Never"), a);
    transcript(never, QStringLiteral("words"));
    const Meeting deleted = exported(QStringLiteral("Deleted"), a);
    QFile::remove(*deleted.exportedFilePath);
    // The three ids cover a meeting never exported, one whose file was deleted, and an unknown id.
    // The ternary gives the last two the deleted meeting's title, so the unknown id changes
    // nothing in the store.
    for (const QUuid& id : {never.id, deleted.id, QUuid::createUuid()}) {
        setTitle(id == never.id ? never.id : deleted.id, QStringLiteral("Renamed"));
        service_->handleTitleChange(id);
    }
    settle();
    EXPECT_TRUE(namesIn(dir).isEmpty());
    EXPECT_TRUE(results_.empty());
    // A missing file is neither recreated nor cleared from the stored path by a title change.
    EXPECT_EQ(reload(deleted.id).exportedFilePath, deleted.exportedFilePath);
}

// A rename queued before the first export finds nothing; the export names the file after the
// title the meeting had when it was requested.
TEST_F(ExportMoves, RenameBeforeTheFirstExport)
{
    const QString dir = makeTempDir(QStringLiteral("a"));
    const Project a = folder(QStringLiteral("A"), dir);
    const Meeting m = meeting(QStringLiteral("Placeholder"), a);
    transcript(m, QStringLiteral("words"));
    setTitle(m.id, QStringLiteral("Settled"));
    // The rename is queued first and finds no file; the export after it uses the title the meeting
    // had when it was requested.
    service_->handleTitleChange(m.id);
    service_->autoExportToFolder(m.id, false);
    settle();
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("2026-03-05-Settled.md")});
}
