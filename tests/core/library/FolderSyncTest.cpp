/*
 * Tests the library service's folder synchronisation. It lists the directories bound to folders
 * and recognises exported files by the identifier at their start. Each recognised meeting is filed
 * into the folder whose directory holds its file, and its stored path is updated. syncFolders
 * returns a shared future that the tests wait on by pumping events through runUntil. The last two
 * tests inject a listing or reading function that blocks on a gate and drive the fixture's fake
 * clock. They check that a hung directory or file costs a synchronisation 10 s and is never read
 * by two threads at once.
 */
#include "LibraryTestSupport.h"

#include "core/library/ExportedFileIdentity.h"

#include <chrono>
#include <future>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class FolderSync : public LibraryFixture {
protected:
    // The first-line marker alone is enough for synchronisation to recognise the file; the heading
    // after it is filler.
    QString markerFile(const QString& path, const QUuid& id)
    {
        writeFile(path, "<!-- kelvara:" + uuidText(id).toUtf8() + " -->\n# x\n");
        return path;
    }

    // Fails the test through ASSERT when runUntil gives up before the synchronisation's future is
    // ready.
    void sync()
    {
        auto done = service_->syncFolders();
        ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    }
};

} // namespace

TEST_F(FolderSync, AFileMovedByHandRefilesTheMeeting)
{
    const QString dirA = makeTempDir(QStringLiteral("a"));
    const QString dirB = makeTempDir(QStringLiteral("b"));
    const Project a = folder(QStringLiteral("A"), dirA);
    const Project b = folder(QStringLiteral("B"), dirB);
    const Meeting m = meeting(QStringLiteral("Sync"), a);
    transcript(m, QStringLiteral("words"));
    // settle() runs before the rename, so the stored exported path exists to be moved.
    service_->autoExportToFolder(m.id, false);
    settle();
    const QString moved = dirB + QStringLiteral("/moved by hand.md");
    // After the move, m's only file lies in B's directory, and sync must follow it there.
    ASSERT_TRUE(QFile::rename(*reload(m.id).exportedFilePath, moved));

    const Meeting unfiled = meeting(QStringLiteral("Loose"));
    // An unfiled meeting whose marker file sits in A's directory gets A and that path.
    const QString found = markerFile(dirA + QStringLiteral("/found.md"), unfiled.id);
    sync();
    EXPECT_EQ(reload(m.id).projectID, b.id);
    EXPECT_EQ(reload(m.id).exportedFilePath, moved);
    EXPECT_EQ(reload(unfiled.id).projectID, a.id);
    EXPECT_EQ(reload(unfiled.id).exportedFilePath, found);
}

TEST_F(FolderSync, TheStoredPathWinsElseTheLastCopyFound)
{
    const QString dirA = makeTempDir(QStringLiteral("a"));
    const QString dirB = makeTempDir(QStringLiteral("b"));
    const Project a = folder(QStringLiteral("A"), dirA);
    const Project b = folder(QStringLiteral("B"), dirB);

    const Meeting kept = meeting(QStringLiteral("Kept"), b);
    const QString keptPath = markerFile(dirA + QStringLiteral("/kept.md"), kept.id);
    markerFile(dirB + QStringLiteral("/kept copy.md"), kept.id);
    // kept has copies in both directories, but its stored path is A's file, so it leaves B for A.
    setStoredPath(kept.id, keptPath);

    const Meeting copies = meeting(QStringLiteral("Copies"));
    markerFile(dirA + QStringLiteral("/copy.md"), copies.id);
    const QString last = markerFile(dirB + QStringLiteral("/copy.md"), copies.id);
    // copies' stored path does not exist, so the copy found last wins: the one in B's directory.
    setStoredPath(copies.id, QStringLiteral("/elsewhere/copy.md"));

    // Not recognised: single-quoted front matter, another extension, an unknown meeting.
    const Meeting quoted = meeting(QStringLiteral("Quoted"));
    // Synchronisation does not take single-quoted front matter, though isKelvaraExport does. It
    // reads identifiers the way extractMeetingId does, which rejects that form.
    writeFile(dirA + QStringLiteral("/quoted.md"), "---\nkelvara_id: '" + uuidText(quoted.id).toUtf8() + "'\n---\n");
    markerFile(dirA + QStringLiteral("/note.txt"), quoted.id);
    markerFile(dirA + QStringLiteral("/stranger.md"), QUuid::createUuid());

    // A meeting whose file was deleted keeps its folder and path.
    const Meeting gone = meeting(QStringLiteral("Gone"), a);
    // gone's stored file never existed and no copy is found. It keeps folder and path, and
    // isExportedFileMissing then reports it.
    setStoredPath(gone.id, dirA + QStringLiteral("/gone.md"));

    sync();
    EXPECT_EQ(reload(kept.id).projectID, a.id);
    EXPECT_EQ(reload(kept.id).exportedFilePath, keptPath);
    EXPECT_EQ(reload(copies.id).projectID, b.id);
    EXPECT_EQ(reload(copies.id).exportedFilePath, last);
    EXPECT_FALSE(reload(quoted.id).projectID.has_value());
    EXPECT_FALSE(reload(quoted.id).exportedFilePath.has_value());
    EXPECT_EQ(reload(gone.id).projectID, a.id);
    EXPECT_EQ(reload(gone.id).exportedFilePath, dirA + QStringLiteral("/gone.md"));
    EXPECT_FALSE(service_->isExportedFileMissing(kept.id));
    EXPECT_TRUE(service_->isExportedFileMissing(gone.id));
}

TEST_F(FolderSync, TwoFoldersBoundToOneDirectory)
{
    const QString shared = makeTempDir(QStringLiteral("shared"));
    const Project first = folder(QStringLiteral("First"), shared);
    const Project second = folder(QStringLiteral("Second"), shared);
    const Meeting storedThere = meeting(QStringLiteral("There"), second);
    setStoredPath(storedThere.id, markerFile(shared + QStringLiteral("/there.md"), storedThere.id));
    const Meeting storedElsewhere = meeting(QStringLiteral("Elsewhere"), first);
    setStoredPath(storedElsewhere.id, QStringLiteral("/somewhere/else.md"));
    markerFile(shared + QStringLiteral("/else.md"), storedElsewhere.id);

    sync();
    // Both folders list the same directory. The meeting whose stored file is there ends in First,
    // though it started in Second. The one found only by scanning ends in Second, the later
    // folder.
    EXPECT_EQ(reload(storedThere.id).projectID, first.id);
    EXPECT_EQ(reload(storedElsewhere.id).projectID, second.id);
    EXPECT_EQ(reload(storedElsewhere.id).exportedFilePath, shared + QStringLiteral("/else.md"));
}

TEST_F(FolderSync, NothingBoundMeansNothingRead)
{
    std::atomic<int> listings{0};
    // The injected lister counts calls; folders with no directory or an empty one must not reach
    // it.
    makeService({}, [&](const QString& dir) {
        ++listings;
        return ExportedFileIdentity::listDirectory(dir);
    });
    folder(QStringLiteral("Plain"), std::nullopt);
    folder(QStringLiteral("Empty"), QString());
    sync();
    EXPECT_EQ(listings.load(), 0);
}

// A directory that never answers is skipped after 10 s of the clock; later synchronisations do
// not pile up listings of it while the first is still hanging.
TEST_F(FolderSync, AHungDirectoryIsListedOnceAtATime)
{
    gate_ = std::make_shared<Gate>();
    auto gate = gate_;
    const QString hung = makeTempDir(QStringLiteral("hung"));
    const QString fine = makeTempDir(QStringLiteral("fine"));
    std::atomic<int> hungListings{0};
    // Only listings of the hung directory are counted and held at the gate; others pass straight
    // through.
    makeService({}, [gate, hung, &hungListings](const QString& dir) {
        if (dir == hung) {
            ++hungListings;
            gate->wait();
        }
        return ExportedFileIdentity::listDirectory(dir);
    });
    const Project slow = folder(QStringLiteral("A slow"), hung);
    const Project good = folder(QStringLiteral("B good"), fine);
    const Meeting inHung = meeting(QStringLiteral("In hung"));
    markerFile(hung + QStringLiteral("/h.md"), inHung.id);
    const Meeting inFine = meeting(QStringLiteral("In fine"));
    const QString finePath = markerFile(fine + QStringLiteral("/f.md"), inFine.id);

    for (int round = 0; round < 3; ++round) {
        auto done = service_->syncFolders();
        // Waits until the synchronisation has set its timeout on the fake clock.
        ASSERT_TRUE(runUntil([&] { return clock_.waiters() == 1; }));
        // One millisecond short of 10 s, so the sync must still be pending after 20 ms of real
        // waiting.
        clock_.advance(9999);
        EXPECT_NE(done.wait_for(std::chrono::milliseconds(20)), std::future_status::ready);
        // The last millisecond reaches 10 s. The sync gives up on the hung directory and finishes
        // with the fine folder's result.
        clock_.advance(1);
        ASSERT_TRUE(runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    }
    // Three syncs, one listing: later rounds find the first listing still held and do not start
    // another.
    EXPECT_EQ(hungListings.load(), 1);
    EXPECT_EQ(gate->waiting.load(), 1);
    EXPECT_EQ(reload(inFine.id).projectID, good.id);
    EXPECT_EQ(reload(inFine.id).exportedFilePath, finePath);
    EXPECT_FALSE(reload(inHung.id).projectID.has_value());

    // Once the listing has returned, synchronisations list the directory afresh. (The hung thread
    // leaves the registry a moment after it wakes, so a sync in that moment still takes its result.)
    gate->release();
    // After the gate is released, syncs are retried until one lists the hung directory again. Each
    // waits up to 10 s of real time.
    ASSERT_TRUE(runUntil([&] {
        auto again = service_->syncFolders();
        again.wait_for(std::chrono::seconds(10));
        return hungListings.load() == 2;
    }));
    // The fresh listing finally files the hung directory's meeting.
    EXPECT_EQ(reload(inHung.id).projectID, slow.id);
}

// A file that never answers (a hung network mount) costs a synchronisation 10 s of the clock and
// no more threads however often the popover opens: one sync runs, one more waits, and the file is
// read by one thread at a time.
TEST_F(FolderSync, AHungFileReadNeverPilesUpThreads)
{
    gate_ = std::make_shared<Gate>();
    auto gate = gate_;
    const QString hung = makeTempDir(QStringLiteral("hung"));
    const QString fine = makeTempDir(QStringLiteral("fine"));
    std::atomic<int> hungReads{0};
    std::atomic<int> fineListings{0};
    // The lister counts only the fine directory; the reader holds any path under the hung
    // directory at the gate.
    makeService({},
                [fine, &fineListings](const QString& dir) {
                    if (dir == fine)
                        ++fineListings;
                    return ExportedFileIdentity::listDirectory(dir);
                },
                [gate, &hungReads](const QString& path) {
                    if (path.contains(QStringLiteral("/hung"))) {
                        ++hungReads;
                        gate->wait();
                    }
                    return ExportedFileIdentity::extractMeetingId(path);
                });
    folder(QStringLiteral("A slow"), hung);
    const Project good = folder(QStringLiteral("B good"), fine);
    const Meeting inHung = meeting(QStringLiteral("In hung"));
    markerFile(hung + QStringLiteral("/h.md"), inHung.id);
    const Meeting inFine = meeting(QStringLiteral("In fine"));
    markerFile(fine + QStringLiteral("/f.md"), inFine.id);

    auto first = service_->syncFolders();
    // The first sync is now timing out on the fake clock while its read of the hung file is
    // blocked.
    ASSERT_TRUE(runUntil([&] { return clock_.waiters() == 1 && gate->waiting.load() == 1; }));
    // A burst of openings and closings while it waits: they all share one waiting synchronisation.
    std::vector<std::shared_future<void>> burst;
    // All six calls made while a sync runs share one queued synchronisation.
    for (int i = 0; i < 6; ++i)
        burst.push_back(service_->syncFolders());

    // The first gives up on the hung directory after 10 s; the waiting one then runs and waits
    // for the same read, never starting another.
    clock_.advance(10000);
    // The first sync gives up after 10 s of the clock.
    ASSERT_TRUE(runUntil([&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // The queued sync then runs and sets its own timeout.
    ASSERT_TRUE(runUntil([&] { return clock_.waiters() == 1; }));
    clock_.advance(10000);
    for (const auto& later : burst)
        ASSERT_TRUE(runUntil([&] { return later.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    // One read of the hung file across both syncs: the second waited on the read already blocked.
    EXPECT_EQ(hungReads.load(), 1);
    // The fine directory was listed once per sync that ran: two, not seven.
    EXPECT_EQ(fineListings.load(), 2);
    EXPECT_EQ(reload(inFine.id).projectID, good.id);
    EXPECT_FALSE(reload(inHung.id).projectID.has_value());
}
