/*
 * Tests RecordsModel's folder features. One is the actions row that assigns the selected meeting
 * to a folder (a Project) and reports whether its exported file is missing. The other is the
 * folder tip that prompts the user to pick a folder. The fixture's scripted collaborators hold
 * each file check as a (meeting id, callback) pair and record assignments, re-exports and created
 * folders. Tests answer checks by hand and read what the model asked for. f.chooser stands in for
 * the folder picker and is answered with a path, or with nullopt for Cancel.
 */
#include "core/records/RecordsModel.h"
#include "core/records/RecordsTestSupport.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class Folders : public ::testing::Test {
protected:
    RecordsFixture f;
    std::unique_ptr<RecordsModel> model = std::make_unique<RecordsModel>(f.recordsCollaborators());

    // Answers every held file check in order.
    void answerChecks(bool missing)
    {
        // Moving the checks out first means any check queued by an answer lands in the emptied
        // list and is not answered in this pass; clear leaves the moved-from vector in a known
        // empty state.
        auto checks = std::move(f.scripted.fileChecks);
        f.scripted.fileChecks.clear();
        for (auto& [id, answer] : checks)
            answer(missing);
    }
};

} // namespace

// With no folders the row is hidden. A meeting pointing at an unlisted folder shows the row but no
// assigned project. A missing file is still reported, but the warning needs an assigned project.
TEST_F(Folders, ActionsRowNeedsFoldersAndNamesOnlyKnownOnes)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    model->appear();
    EXPECT_FALSE(model->showsActionsRow());

    const Project unlisted = f.addFolder(QStringLiteral("Gone"), QStringLiteral("/tmp/x"), false);
    f.addFolder(QStringLiteral("Work"));
    // Writing projectID straight to the database bypasses the model, so no assignment is recorded.
    f.db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, m.id);
        row->projectID = unlisted.id;
        row->update(d);
    });
    // Appearing again reloads the folders and the meeting and issues a new file check.
    model->appear();
    answerChecks(true);
    EXPECT_TRUE(model->showsActionsRow());
    EXPECT_FALSE(model->assignedProject()); // "Select folder"
    EXPECT_TRUE(model->exportedFileMissing());
    EXPECT_FALSE(model->showsMissingFileWarning());
}

TEST_F(Folders, AssignReloadsAndChecksAgainAndRemoveAssignsNone)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    const Project work = f.addFolder(QStringLiteral("Work"));
    model->appear();
    // Answering appear's check leaves only the check that the assignment itself issues.
    answerChecks(false);

    // Assigning records the (meeting, folder) pair, updates assignedProject at once and starts
    // exactly one new file check.
    model->assignSelectedMeeting(work.id);
    ASSERT_EQ(f.scripted.assignments.size(), 1u);
    EXPECT_EQ(f.scripted.assignments[0], std::make_pair(m.id, std::optional<QUuid>(work.id)));
    ASSERT_TRUE(model->assignedProject());
    EXPECT_EQ(model->assignedProject()->name, QStringLiteral("Work"));
    ASSERT_EQ(f.scripted.fileChecks.size(), 1u);
    answerChecks(true);
    EXPECT_TRUE(model->showsMissingFileWarning());

    model->reExport();
    EXPECT_EQ(f.scripted.reExports, std::vector<QUuid>{m.id});

    // Assigning nullopt records an empty folder and clears both the project and the missing-file
    // warning.
    model->assignSelectedMeeting(std::nullopt);
    EXPECT_EQ(f.scripted.assignments.back(), std::make_pair(m.id, std::optional<QUuid>()));
    EXPECT_FALSE(model->assignedProject());
    EXPECT_FALSE(model->showsMissingFileWarning());
}

// Each selection change issues its own check. An answer counts only if its meeting is still
// selected, so A's late "missing" answer cannot mark B's file missing.
TEST_F(Folders, ChecksAnsweredOutOfOrderApplyOnlyForTheSelectedMeeting)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0);
    const Meeting b = f.insert(QStringLiteral("B"), 10);
    model->appear();
    // Drops appear's check so only the two selection checks remain, in order.
    f.scripted.fileChecks.clear();
    f.router.setSelectedMeetingId(a.id);
    f.router.setSelectedMeetingId(b.id);
    ASSERT_EQ(f.scripted.fileChecks.size(), 2u);
    EXPECT_EQ(f.scripted.fileChecks[0].first, a.id);
    f.scripted.fileChecks[1].second(false); // B's answer first
    f.scripted.fileChecks[0].second(true);  // A's late answer is dropped
    EXPECT_FALSE(model->exportedFileMissing());
}

// The tip shows only when it has not been dismissed, no folder exists and the count is at least
// one. For example, count 0 hides it even with nothing dismissed.
TEST_F(Folders, FolderTipRule)
{
    struct Case {
        bool dismissed;
        bool hasFolders;
        qint64 count;
        bool shown;
    };
    const Case cases[] = {
        {false, false, 0, false}, {false, false, 1, true}, {false, false, 7, true},
        {true, false, 3, false},  {false, true, 3, false}, {true, true, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordsModel::folderTipShown(c.dismissed, c.hasFolders, c.count), c.shown)
            << c.dismissed << c.hasFolders << c.count;
}

TEST_F(Folders, PromptFilesTheSelectedMeetingAndCloseStaysAcrossModels)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    // A recording count of 1 meets the tip's count rule while no folder exists yet.
    f.defaults->setInt(QStringLiteral("kelvara.recordingCount"), 1);
    model->appear();
    EXPECT_TRUE(model->showFolderTip());

    model->pickFolder();
    ASSERT_EQ(f.chooser.open(), 1);
    // Cancel stores nothing and leaves the tip up.
    f.chooser.answer(std::nullopt); // Cancel
    EXPECT_TRUE(model->showFolderTip());
    EXPECT_TRUE(f.scripted.createdFolders.empty());

    // The trailing slash still yields "Transcripts" as the folder name, while the stored path
    // keeps the chosen text as given.
    const QString chosen = test::makeTempDir(QStringLiteral("u")) + QStringLiteral("/Transcripts/");
    ASSERT_TRUE(QDir().mkpath(chosen));
    model->pickFolder();
    f.chooser.answer(chosen);
    ASSERT_EQ(f.scripted.createdFolders.size(), 1u);
    EXPECT_EQ(f.scripted.createdFolders[0].first, QStringLiteral("Transcripts"));
    EXPECT_EQ(f.scripted.createdFolders[0].second, chosen);
    EXPECT_FALSE(model->showFolderTip());
    // The selected meeting is filed into the newly created folder.
    EXPECT_EQ(f.stored(m.id)->projectID, f.scripted.projects.at(0).id);
    EXPECT_TRUE(model->showsActionsRow());
    EXPECT_TRUE(f.defaults->boolValue(QStringLiteral("kelvara.folderTipDismissed")));

    // Even with the folder gone the dismissal holds for a new model.
    f.scripted.projects.clear();
    model = std::make_unique<RecordsModel>(f.recordsCollaborators());
    model->appear();
    EXPECT_FALSE(model->showFolderTip());
}

// Without a selected meeting, picking a folder creates it and records no assignment. The close
// button's dismissal is stored too, so a second model on the same fixture also hides the tip.
TEST_F(Folders, PromptWithoutASelectionAndTheCloseButton)
{
    f.defaults->setInt(QStringLiteral("kelvara.recordingCount"), 2);
    model->appear();
    ASSERT_TRUE(model->showFolderTip());
    model->pickFolder();
    f.chooser.answer(test::makeTempDir(QStringLiteral("Notes")));
    EXPECT_FALSE(model->showFolderTip());
    EXPECT_TRUE(f.scripted.assignments.empty());
    EXPECT_EQ(model->availableProjects().size(), 1u);

    // A separate fixture gives a clean store in which the tip shows again.
    RecordsFixture g;
    g.defaults->setInt(QStringLiteral("kelvara.recordingCount"), 2);
    RecordsModel other(g.recordsCollaborators());
    other.appear();
    ASSERT_TRUE(other.showFolderTip());
    other.dismissFolderTip();
    EXPECT_FALSE(other.showFolderTip());
    RecordsModel again(g.recordsCollaborators());
    again.appear();
    EXPECT_FALSE(again.showFolderTip());
}

// When creating the folder fails, the tip, the error text and the unassigned meeting all stay, and
// no dismissal is stored. A later successful pick then clears both the tip and the error.
TEST_F(Folders, AFolderThatWasNotStoredKeepsThePrompt)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    f.defaults->setInt(QStringLiteral("kelvara.recordingCount"), 1);
    f.scripted.createFails = true;
    const QString notes = test::makeTempDir(QStringLiteral("Notes"));
    model->appear();
    model->pickFolder();
    f.chooser.answer(notes);
    EXPECT_TRUE(model->showFolderTip());
    EXPECT_TRUE(model->folderCreationFailed());
    EXPECT_EQ(model->folderPromptErrorText(), QStringLiteral("Couldn't create the folder. Try again."));
    EXPECT_TRUE(f.scripted.assignments.empty());
    EXPECT_FALSE(f.stored(m.id)->projectID);
    EXPECT_FALSE(f.defaults->boolValue(QStringLiteral("kelvara.folderTipDismissed")));

    f.scripted.createFails = false;
    model->pickFolder();
    f.chooser.answer(notes);
    EXPECT_FALSE(model->showFolderTip());
    EXPECT_FALSE(model->folderCreationFailed());
}

// The prompt checks the chosen folder as the Settings section does: nothing is stored for a folder
// that exports could never be written to, and the line says why.
TEST_F(Folders, TheChosenFolderIsCheckedBeforeAnythingIsStored)
{
    f.defaults->setInt(QStringLiteral("kelvara.recordingCount"), 1);
    const QString base = test::makeTempDir(QStringLiteral("chosen"));
    const QString file = base + QStringLiteral("/notes.txt");
    // A plain file gives the "not a folder" case a path that exists.
    QFile(file).open(QIODevice::WriteOnly);
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {base + QStringLiteral("/gone"), QStringLiteral("Folder does not exist: ") + base + QStringLiteral("/gone")},
        {file, QStringLiteral("Path is not a folder: ") + file},
    };
    model->appear();
    // A rejected path keeps the tip up, so the next case can pick again from the same prompt.
    for (const auto& c : cases) {
        model->pickFolder();
        f.chooser.answer(c.path);
        EXPECT_TRUE(model->showFolderTip());
        EXPECT_TRUE(model->folderCreationFailed());
        EXPECT_EQ(model->folderPromptErrorText(), c.text);
    }
    EXPECT_TRUE(f.scripted.createdFolders.empty()) << "nothing is stored for an unusable folder";
}
