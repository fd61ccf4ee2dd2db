/*
 * Tests ProjectService, which stores project folders and writes each meeting's latest note or
 * transcript into the directory its folder is bound to. LibraryFixture provides the database, a
 * controllable clock, the defaults, the notice panel and the collected results_ and notices_.
 * Local helpers make a directory truly read-only and capture redacted log lines. Auto-exports run
 * on a queue: a test calls autoExportToFolder and then settle(). A 10 s watchdog on the fake clock
 * reports a timeout when the queue stays blocked, which AutoExport's blockQueueMovingInto arranges
 * with a gated file move.
 */
#include "LibraryTestSupport.h"

#include "core/common/Logging.h"
#include "core/library/ExportService.h"

#include <mutex>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Makes dir unwritable for this process, also as root (a read-only bind mount of it, or an
// immutable folder); false when neither can be made here.
bool makeReadOnly(const QString& dir)
{
    // Without root, mode 0555 suffices. Root ignores mode bits, so it bind-mounts the directory
    // onto itself and remounts that bind read-only, undoing the bind if the remount fails. As a
    // last resort it sets the immutable attribute.
    const QByteArray path = QFile::encodeName(dir);
    if (geteuid() != 0)
        return ::chmod(path.constData(), 0555) == 0;
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0) {
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0)
            return true;
        ::umount2(path.constData(), MNT_DETACH);
    }
    // chattr's error output is discarded; only its exit status decides the result.
    const QString command = QStringLiteral("chattr +i '%1' 2>/dev/null").arg(dir);
    return std::system(command.toLocal8Bit().constData()) == 0;
}

void makeWritable(const QString& dir)
{
    // Both root methods are undone because the caller can't tell which one worked; their failures
    // are ignored. The mode is reset to 0755 in every case.
    if (geteuid() == 0) {
        ::umount2(QFile::encodeName(dir).constData(), MNT_DETACH);
        const QString command = QStringLiteral("chattr -i '%1' 2>/dev/null").arg(dir);
        [[maybe_unused]] int rc = std::system(command.toLocal8Bit().constData());
    }
    ::chmod(QFile::encodeName(dir).constData(), 0755);
}

// The messages of the ProjectService log category while it lives, as the log file would keep them.
class RedactedLog {
public:
    // current() is a single static slot, so the newest instance receives the messages. The
    // destructor clears the slot and reinstalls the handler that was active before.
    RedactedLog() { previous_ = qInstallMessageHandler(&RedactedLog::handle); current() = this; }
    ~RedactedLog()
    {
        current() = nullptr;
        qInstallMessageHandler(previous_);
    }
    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static RedactedLog*& current()
    {
        static RedactedLog* log = nullptr;
        return log;
    }
    // The lock guards lines_ against a reader on another thread. Messages of other categories, or
    // arriving while no instance is set, are dropped and not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        RedactedLog* log = current();
        if (!log || QLatin1String(context.category) != QLatin1String("com.kelvara.ProjectService"))
            return;
        std::lock_guard lock(log->mutex_);
        // Stored through Logging::redacted, so the checks see what the log file would keep rather
        // than the raw text.
        log->lines_ << Logging::redacted(message);
    }
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QStringList lines_;
};

// validateFolder and failed exports both report this exact text for a folder that can't be
// written.
const QString kWriteDenied = QStringLiteral("Kelvara cannot write to this folder. Check its permissions in your file manager.");

} // namespace

using ProjectFolders = LibraryFixture;

// Names are compared as binary text, so the capitalised names come before 'alpha'. A folder
// created without a colour gets the service's default.
TEST_F(ProjectFolders, ListedByNameInBinaryOrderWithTheDefaultColour)
{
    folder(QStringLiteral("alpha"), std::nullopt);
    folder(QStringLiteral("Zeta"), QStringLiteral("/tmp/zeta"));
    folder(QStringLiteral("Beta"), QString());
    const auto all = service_->allProjects();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, QStringLiteral("Beta"));
    EXPECT_EQ(all[1].name, QStringLiteral("Zeta"));
    EXPECT_EQ(all[2].name, QStringLiteral("alpha"));
    EXPECT_EQ(all[1].folderPath, QStringLiteral("/tmp/zeta"));
    EXPECT_EQ(all[0].color, QStringLiteral("#5B5BFF"));
}

// A folder that could not be stored is reported as a failure, never handed back as if saved.
TEST_F(ProjectFolders, CreateReportsAFolderThatWasNotStored)
{
    // A trigger that aborts every insert makes the store fail the way a disk error would.
    db().write([](SQLite::Database& d) {
        d.exec("CREATE TRIGGER refuse_projects BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    });
    EXPECT_FALSE(service_->createProject(QStringLiteral("Lost"), QStringLiteral("/tmp")).has_value());
    EXPECT_TRUE(service_->allProjects().empty());

    // A service built on this manager has no database: creation must report failure and the list
    // must stay empty.
    DatabaseManager closed(makeTempDir(QStringLiteral("closed")));
    ProjectService noDatabase({closed, *defaults_, clock_, *panel_, events_});
    EXPECT_FALSE(noDatabase.createProject(QStringLiteral("Lost"), std::nullopt).has_value());
    EXPECT_TRUE(noDatabase.allProjects().empty());
}

TEST_F(ProjectFolders, DeletingAFolderUnfilesItsMeetingsAndLeavesTheirFiles)
{
    const QString dir = makeTempDir(QStringLiteral("bound"));
    const Project work = folder(QStringLiteral("Work"), dir);
    const Meeting m = meeting(QStringLiteral("Sync"), work);
    transcript(m, QStringLiteral("hello"));
    service_->autoExportToFolder(m.id, false);
    settle();
    ASSERT_EQ(namesIn(dir).size(), 1);

    // Deleting an unknown id has no effect. The meeting only loses its folder, while its file and
    // stored path stay.
    service_->deleteProject(work.id);
    service_->deleteProject(QUuid::createUuid());
    EXPECT_TRUE(service_->allProjects().empty());
    const Meeting after = reload(m.id);
    EXPECT_FALSE(after.projectID.has_value());
    EXPECT_EQ(after.exportedFilePath, dir + u'/' + expectedName(m));
    EXPECT_EQ(namesIn(dir), QStringList{expectedName(m)});
}

TEST_F(ProjectFolders, ValidateFolderTexts)
{
    const QString dir = makeTempDir(QStringLiteral("ok"));
    const QString file = dir + QStringLiteral("/plain.txt");
    writeFile(file, "x");
    EXPECT_EQ(ProjectService::validateFolder(QString()), QStringLiteral("No folder path specified."));
    // '~' is not expanded, so this path is reported as not existing.
    EXPECT_EQ(ProjectService::validateFolder(QStringLiteral("~/Documents")), QStringLiteral("Folder does not exist: ~/Documents"));
    EXPECT_EQ(ProjectService::validateFolder(file), QStringLiteral("Path is not a folder: ") + file);
    EXPECT_EQ(ProjectService::validateFolder(dir), std::nullopt);
    // A folder this process may not write to, as the check reports it (root writes anywhere).
    const QString locked = makeTempDir(QStringLiteral("locked"));
    // The optional second argument replaces the writability check, so a root run, which may write
    // anywhere, still sees the denial.
    EXPECT_EQ(ProjectService::validateFolder(locked, [&](const QString& path) { return path != locked; }), kWriteDenied);
    EXPECT_EQ(ProjectService::validateFolder(dir, [&](const QString& path) { return path != locked; }), std::nullopt);
    // And really read-only.
    KELVARA_REQUIRE_STARTED(makeReadOnly(locked), QStringLiteral("cannot make a read-only folder here"));
    EXPECT_EQ(ProjectService::validateFolder(locked), kWriteDenied);
    // Writable again, so the temporary directory can be cleaned up.
    makeWritable(locked);
}

class AutoExport : public LibraryFixture {
protected:
    // Exports a meeting of another folder, then moves it into `into` with a file move that waits on
    // the returned gate: the export queue stays blocked until the gate is released.
    std::shared_ptr<Gate> blockQueueMovingInto(const Project& into)
    {
        gate_ = std::make_shared<Gate>();
        auto gate = gate_;
        // The service is rebuilt with a rename that blocks on the gate and returns 0 on success or
        // errno on failure, so the queue's worker stays stuck inside the move.
        makeService([gate](const QByteArray& from, const QByteArray& to) {
            gate->wait();
            return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
        });
        const Project a = folder(QStringLiteral("A"), makeTempDir(QStringLiteral("a")));
        const Meeting moving = meeting(QStringLiteral("Moving"), a);
        transcript(moving, QStringLiteral("text"));
        service_->autoExportToFolder(moving.id, false);
        settle();
        // Reassigning the already-exported meeting queues the move of its file into the other
        // folder.
        service_->assignMeeting(moving.id, into.id);
        // Returns once the worker is inside the gate, so any export queued after this must wait
        // behind it.
        EXPECT_TRUE(runUntil([&] { return gate->waiting.load() == 1; }));
        return gate;
    }
};

// No folder, a null path, an empty path and an unknown id are all dropped before a watchdog is
// armed. Advancing the clock 20 s therefore reports nothing and leaves no timer.
TEST_F(AutoExport, NothingHappensWithoutABoundFolder)
{
    const Meeting loose = meeting(QStringLiteral("Loose"));
    transcript(loose, QStringLiteral("text"));
    const Meeting unbound = meeting(QStringLiteral("Unbound"), folder(QStringLiteral("Plain"), std::nullopt));
    transcript(unbound, QStringLiteral("text"));
    const Meeting empty = meeting(QStringLiteral("Empty path"), folder(QStringLiteral("Empty"), QString()));
    transcript(empty, QStringLiteral("text"));
    for (const QUuid& id : {loose.id, unbound.id, empty.id, QUuid::createUuid()})
        service_->autoExportToFolder(id, true);
    settle();
    clock_.advance(20000);
    processEvents();
    EXPECT_TRUE(results_.empty());
    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(clock_.pendingTimers(), 0);
}

TEST_F(AutoExport, WritesTheTranscriptRecordsThePathAndReportsSuccess)
{
    const QString dir = makeTempDir(QStringLiteral("bound"));
    const Project work = folder(QStringLiteral("Work"), dir);
    // The slash, colon and question mark in the title become hyphens in the file name, and the
    // transcript written is the later of the two.
    const Meeting m = meeting(QStringLiteral("Q3 / Q4: plan?"), work);
    transcript(m, QStringLiteral("old text"), 0);
    const Transcript latest = transcript(m, QStringLiteral("latest text"), 5);

    service_->autoExportToFolder(m.id, true);
    settle();

    const QString path = dir + QStringLiteral("/2026-03-05-Q3 - Q4- plan-.md");
    EXPECT_EQ(namesIn(dir), QStringList{QStringLiteral("2026-03-05-Q3 - Q4- plan-.md")});
    EXPECT_EQ(readFile(path), ExportService::exportTranscriptForFolder(latest, m, work, kUS).toUtf8());
    EXPECT_EQ(reload(m.id).exportedFilePath, path);
    ASSERT_EQ(results_.size(), 1u);
    // On success no reason is given and the written path is reported.
    EXPECT_EQ(results_[0], (FolderAutoExportResult{true, QStringLiteral("Work"), std::nullopt, path, true}));
    EXPECT_TRUE(notices_.empty());
    // The watchdog was called off.
    clock_.advance(10000);
    processEvents();
    EXPECT_EQ(results_.size(), 1u);
}

TEST_F(AutoExport, TheLatestNoteWinsOverTheTranscriptAndTheFormatIsReadEachTime)
{
    const QString dir = makeTempDir(QStringLiteral("bound"));
    const Project work = folder(QStringLiteral("Work"), dir);
    const Meeting m = meeting(QStringLiteral("Planning"), work);
    const Transcript t = transcript(m, QStringLiteral("the words"));
    note(m, QStringLiteral("older note"), 0);
    const MeetingNote latest = note(m, QStringLiteral("newest note"), 9);
    const QString path = dir + u'/' + expectedName(m);

    // The format is read from defaults on every export: 'obsidian' gives Obsidian output, while
    // 'md', 'html' and an empty value all give Markdown.
    defaults_->setString(QStringLiteral("export.defaultFormat"), QStringLiteral("obsidian"));
    service_->autoExportToFolder(m.id, false);
    settle();
    EXPECT_EQ(readFile(path), ExportService::exportToObsidian(latest, m, work, t, kUS).toUtf8());

    for (const char* other : {"md", "html", ""}) {
        defaults_->setString(QStringLiteral("export.defaultFormat"), QString::fromLatin1(other));
        service_->autoExportToFolder(m.id, false);
        settle();
        // The meeting is reloaded because its stored row has changed since m was made.
        EXPECT_EQ(readFile(path), ExportService::exportToMarkdown(latest, reload(m.id), work, t, kUS).toUtf8()) << other;
    }
    // Exporting again reuses the same file and removes nothing.
    EXPECT_EQ(namesIn(dir), QStringList{expectedName(m)});
    // One report per export, and every export reuses the same file name.
    EXPECT_EQ(results_.size(), 4u);
}

// After the title changes, the old-title file is removed. The file already at the new name belongs
// to another meeting, so it is left untouched and the export takes the next free name with '-2'.
TEST_F(AutoExport, AnOlderTitlesFileIsReplacedAndAnotherMeetingsFileLeftAlone)
{
    const QString dir = makeTempDir(QStringLiteral("bound"));
    const Project work = folder(QStringLiteral("Work"), dir);
    const Meeting m = meeting(QStringLiteral("Notes — Mar 5, 2:30 PM"), work);
    transcript(m, QStringLiteral("text"));
    service_->autoExportToFolder(m.id, false);
    settle();
    const QString oldPath = reload(m.id).exportedFilePath.value_or(QString());
    ASSERT_TRUE(QFile::exists(oldPath));

    // Another meeting already owns the name the new title gives.
    const QString taken = dir + QStringLiteral("/2026-03-05-Roadmap.md");
    // The first line's marker names a different meeting id, which is how ownership of the name is
    // recognised.
    writeFile(taken, "<!-- kelvara:11111111-2222-3333-4444-555555555555 -->\nsomeone else");
    setTitle(m.id, QStringLiteral("Roadmap"));
    service_->autoExportToFolder(m.id, false);
    settle();

    EXPECT_FALSE(QFile::exists(oldPath));
    EXPECT_EQ(readFile(taken), QByteArray("<!-- kelvara:11111111-2222-3333-4444-555555555555 -->\nsomeone else"));
    EXPECT_EQ(reload(m.id).exportedFilePath, dir + QStringLiteral("/2026-03-05-Roadmap-2.md"));
    EXPECT_EQ(namesIn(dir), (QStringList{QStringLiteral("2026-03-05-Roadmap-2.md"), QStringLiteral("2026-03-05-Roadmap.md")}));
}

// The stored path names the file just rewritten by another spelling (a linked directory here; a
// case-insensitive disk after a file was renamed by hand in another case): it is no stale copy.
TEST_F(AutoExport, TheFileJustWrittenIsNeverRemovedAsItsOwnStaleCopy)
{
    const QString real = makeTempDir(QStringLiteral("real"));
    const QString alias = makeTempDir(QStringLiteral("links")) + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(real, alias));
    const Project work = folder(QStringLiteral("Work"), alias);
    const Meeting m = meeting(QStringLiteral("Sync"), work);
    transcript(m, QStringLiteral("first"));
    service_->autoExportToFolder(m.id, false);
    settle();
    // The stored path spells the real directory while the folder is bound through the link, so
    // both spellings name one file.
    setStoredPath(m.id, real + u'/' + expectedName(m));
    const Transcript latest = transcript(m, QStringLiteral("second"), 10);

    service_->autoExportToFolder(m.id, false);
    settle();
    const QString written = alias + u'/' + expectedName(m);
    EXPECT_EQ(readFile(written), ExportService::exportTranscriptForFolder(latest, m, work, kUS).toUtf8());
    // The stored path is rewritten in the alias spelling, and the file remains instead of being
    // deleted as a stale copy.
    EXPECT_EQ(reload(m.id).exportedFilePath, written);
    ASSERT_EQ(results_.size(), 2u);
    EXPECT_TRUE(results_[1].success);
    EXPECT_FALSE(service_->isExportedFileMissing(m.id));
}

// A meeting with neither transcript nor note: nothing written, nothing reported and no watchdog
// left to fire.
TEST_F(AutoExport, NoTextMeansNoFileAndNoReport)
{
    const QString dir = makeTempDir(QStringLiteral("bound"));
    const Meeting m = meeting(QStringLiteral("Silent"), folder(QStringLiteral("Work"), dir));
    service_->autoExportToFolder(m.id, false);
    settle();
    clock_.advance(10000);
    processEvents();
    EXPECT_TRUE(namesIn(dir).isEmpty());
    EXPECT_TRUE(results_.empty());
    EXPECT_TRUE(notices_.empty());
}

// A bound directory that vanished, became a file or turned read-only: the failure text, the
// panel, nothing written anywhere, no earlier file lost.
TEST_F(AutoExport, UnusableDirectoriesFailWithTheirTextsAndPanels)
{
    const QString root = makeTempDir(QStringLiteral("root"));
    const QString vanished = root + QStringLiteral("/vanished");
    const QString becameFile = root + QStringLiteral("/file");
    writeFile(becameFile, "not a folder");
    const QString locked = root + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));

    const Meeting inLocked = meeting(QStringLiteral("Locked"), folder(QStringLiteral("Locked folder"), locked));
    transcript(inLocked, QStringLiteral("first version"));
    service_->autoExportToFolder(inLocked.id, false);
    settle();
    const QString earlier = locked + u'/' + expectedName(inLocked);
    // These bytes prove later that the failed export left the earlier file unchanged.
    const QByteArray earlierBytes = readFile(earlier);
    ASSERT_FALSE(earlierBytes.isEmpty());
    results_.clear();
    notices_.clear();
    // Really read-only where possible; otherwise (root on a file system without chattr) the
    // service's write check says so.
    const bool reallyLocked = makeReadOnly(locked);
    if (!reallyLocked && inCI())
        ADD_FAILURE() << "cannot make a read-only folder here";
    if (!reallyLocked)
        makeService({}, {}, {}, [locked](const QString& path) { return QDir::cleanPath(path) != QDir::cleanPath(locked); });
    // A newer transcript gives the failing export different text, so any write to the locked
    // folder would show.
    transcript(inLocked, QStringLiteral("second version"), 10);

    struct Case {
        QString folderName;
        QString path;
        QString reason;
    };
    std::vector<Case> cases = {
        {QStringLiteral("Gone"), vanished, QStringLiteral("Folder does not exist: ") + vanished},
        {QStringLiteral("Flat"), becameFile, QStringLiteral("Path is not a folder: ") + becameFile},
    };
    std::vector<QUuid> ids;
    for (const Case& c : cases) {
        const Meeting m = meeting(c.folderName + QStringLiteral(" meeting"), folder(c.folderName, c.path));
        transcript(m, QStringLiteral("text"));
        ids.push_back(m.id);
    }
    // Appended last so that cases lines up with the order of ids, which is the order the results
    // arrive in.
    cases.push_back({QStringLiteral("Locked folder"), locked, kWriteDenied});
    ids.push_back(inLocked.id);
    // Capture starts here, so only the three failing exports are checked.
    RedactedLog log;
    for (const QUuid& id : ids) {
        service_->autoExportToFolder(id, true);
        settle();
    }
    // Restored before the assertions, since a failing ASSERT returns early and would leave the
    // directory locked.
    makeWritable(locked);
    // The failures are logged, and no folder's name reaches a report built from the log.
    EXPECT_GE(log.lines().size(), qsizetype(cases.size()));
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains(root)) << line.toStdString();

    ASSERT_EQ(results_.size(), cases.size());
    ASSERT_EQ(notices_.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // Failures carry the reason, no path and false in the last field. Each notice names the
        // folder and repeats the reason, without a button, and dismisses itself after 8 seconds.
        EXPECT_EQ(results_[i], (FolderAutoExportResult{false, cases[i].folderName, cases[i].reason, std::nullopt, false}));
        EXPECT_EQ(notices_[i].title, QStringLiteral("Folder export failed"));
        EXPECT_EQ(notices_[i].body, QStringLiteral("Could not save to ") + cases[i].folderName + QStringLiteral(". ") + cases[i].reason);
        EXPECT_EQ(notices_[i].icon, QStringLiteral("exclamationmark.triangle.fill"));
        EXPECT_EQ(notices_[i].iconColor, NoticeColor::systemOrange);
        EXPECT_FALSE(notices_[i].hasPrimaryButton());
        EXPECT_EQ(notices_[i].autoDismissSeconds, 8.0);
    }
    // Nothing was created: the vanished directory is still absent, the file keeps its bytes and
    // the root holds only its two entries.
    EXPECT_FALSE(QFile::exists(vanished));
    EXPECT_EQ(readFile(becameFile), QByteArray("not a folder"));
    EXPECT_EQ(namesIn(root), (QStringList{QStringLiteral("file"), QStringLiteral("locked")}));
    EXPECT_EQ(namesIn(locked), QStringList{expectedName(inLocked)});
    EXPECT_EQ(readFile(earlier), earlierBytes);
    EXPECT_EQ(reload(inLocked.id).exportedFilePath, earlier);
}

// An export stuck behind slow work times out after 10 s of the clock, then reports its own
// outcome when it finally runs.
TEST_F(AutoExport, WatchdogReportsATimeoutAndTheLateResultFollows)
{
    const Project b = folder(QStringLiteral("B"), makeTempDir(QStringLiteral("b")));
    const QString dirB = *b.folderPath;
    const Meeting waiting = meeting(QStringLiteral("Waiting"), b);
    transcript(waiting, QStringLiteral("text"));
    // With the queue blocked, the export below cannot run before the clock moves.
    const auto gate = blockQueueMovingInto(b);
    results_.clear();
    service_->autoExportToFolder(waiting.id, true);

    // Nothing at 9999 ms; the watchdog fires exactly when 10000 ms are reached.
    clock_.advance(9999);
    processEvents();
    EXPECT_TRUE(results_.empty());
    clock_.advance(1);
    processEvents();
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0], (FolderAutoExportResult{false, QStringLiteral("B"),
                                                   QStringLiteral("export timed out. Check that the folder is accessible."),
                                                   std::nullopt, false}));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].title, QStringLiteral("Folder export timed out"));
    EXPECT_EQ(notices_[0].body, QStringLiteral("Export to B timed out. Check that the folder is accessible."));
    EXPECT_EQ(notices_[0].autoDismissSeconds, 8.0);

    // Released, the waiting export runs and reports its own success as a second result, but raises
    // no second notice.
    gate->release();
    settle();
    ASSERT_EQ(results_.size(), 2u);
    const QString written = dirB + u'/' + expectedName(waiting);
    EXPECT_EQ(results_[1], (FolderAutoExportResult{true, QStringLiteral("B"), std::nullopt, written, true}));
    EXPECT_TRUE(QFile::exists(written));
    EXPECT_EQ(notices_.size(), 1u);
}

// The title settles while the export waits behind other work; the rename it asked for found no
// file yet, so the file is named from the settled title, not the one the meeting had when queued.
TEST_F(AutoExport, AnExportWaitingInTheQueueUsesTheTitleSettledMeanwhile)
{
    const Project b = folder(QStringLiteral("B"), makeTempDir(QStringLiteral("b")));
    const QString dirB = *b.folderPath;
    const Meeting m = meeting(QStringLiteral("Notes — Mar 5, 2:30 PM"), b);
    transcript(m, QStringLiteral("text"));
    const auto gate = blockQueueMovingInto(b);
    // Queued behind the gate while the title is still the placeholder; the title then changes
    // before the export runs.
    service_->autoExportToFolder(m.id, false);
    setTitle(m.id, QStringLiteral("Quarterly Budget Review"));
    gate->release();
    settle();

    const QString named = QStringLiteral("2026-03-05-Quarterly Budget Review.md");
    // The file must carry the settled title, which is read when the export runs, not when it was
    // queued.
    EXPECT_TRUE(namesIn(dirB).contains(named)) << namesIn(dirB).join(u',').toStdString();
    EXPECT_EQ(reload(m.id).exportedFilePath, dirB + u'/' + named);
}

TEST_F(AutoExport, MissingFileCheck)
{
    const QString dir = makeTempDir(QStringLiteral("bound"));
    const Project work = folder(QStringLiteral("Work"), dir);
    const Meeting never = meeting(QStringLiteral("Never exported"), work);
    // A meeting that was never exported has no file that could be missing.
    EXPECT_FALSE(service_->isExportedFileMissing(never.id));

    const Meeting m = meeting(QStringLiteral("Exported"), work);
    transcript(m, QStringLiteral("text"));
    service_->autoExportToFolder(m.id, false);
    settle();
    EXPECT_FALSE(service_->isExportedFileMissing(m.id));
    // Renamed by hand: still found by its marker.
    const QString path = *reload(m.id).exportedFilePath;
    ASSERT_TRUE(QFile::rename(path, dir + QStringLiteral("/renamed.md")));
    EXPECT_FALSE(service_->isExportedFileMissing(m.id));
    QFile::remove(dir + QStringLiteral("/renamed.md"));
    // Only once the renamed copy is deleted does the file count as missing. An unknown meeting
    // never does.
    EXPECT_TRUE(service_->isExportedFileMissing(m.id));
    EXPECT_FALSE(service_->isExportedFileMissing(QUuid::createUuid()));
}
