/*
 * Drives the Records tab's sections as a user would: the meeting picker, search, the delete card,
 * the folder prompt, the actions row and the transcript header's export and copy. A RecordsFixture
 * holds each search, file lookup, file check and deletion as a scripted entry whose callback stays
 * pending until the test answers it. Each test fills the library, shows the tab at the popover
 * width, acts, answers the pending callbacks, pumps events and then checks which widgets are
 * visible and what they say. Along the way it saves a render of each state for a person to look
 * at.
 */
#include "RecordsRender.h"
#include "core/library/SavePanel.h"
#include "core/records/RecordsTestSupport.h"
#include "ui/records/RecordsSections.h"
#include "ui/records/RecordsTabView.h"
#include "ui/records/RecordsView.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::test;
using namespace kelvara::ui;
using Lookup = MeetingService::ExportedFileLookupResult;

namespace {

// Each test gets a fresh RecordsFixture, so no library or scripted answer carries over.
class RecordsSectionsUi : public ::testing::Test {
protected:
    RecordsFixture f;

    // The caller owns the tab; showing it and pumping events before returning is what lets it read
    // its meetings.
    std::unique_ptr<RecordsTabView> tab()
    {
        // Shown at the popover's width, so the tab has read its meetings.
        auto t = std::make_unique<RecordsTabView>(f.recordsCollaborators(), f.cardCollaborators());
        t->setFixedWidth(kTabWidth);
        t->show();
        processEvents();
        return t;
    }
    // The view's sections object, whose widgets the tests press and inspect directly.
    static RecordsSections& sections(RecordsTabView& t) { return *t.recordsView()->sections(); }

    // Three meetings, the newest with a transcript, the middle one waiting for the model.
    Meeting library()
    {
        f.insert(QStringLiteral("Vendor onboarding & review"), 0);
        f.insert(QStringLiteral("Hiring loop debrief"), 30, MeetingStatus::needsModel);
        // Its offset of 60 makes it the newest of the three, so it is the only one with a
        // transcript.
        const Meeting m = f.insert(QStringLiteral("Quarterly budget <b>review</b> with the finance team and two guests"), 60);
        f.insertTranscript(m.id, {QStringLiteral("Me: Let's go through the budget."), QStringLiteral("Them: Sure.")}, {0, 4000});
        return m;
    }

    // Answers only the latest search by moving its callback out and calling it with the results,
    // then pumps events. At least one search must already have been recorded, since back() on an
    // empty list is undefined.
    void answerSearch(const std::vector<SearchResult>& results)
    {
        auto answer = std::move(f.scripted.searches.back().second);
        answer(results);
        processEvents();
    }
};

// A fresh result id for each call, the meeting's own id, title and start, the given snippet and a
// fixed -2.0.
SearchResult result(const Meeting& m, const QString& snippet)
{
    return SearchResult{QUuid::createUuid(), m.id, m.title, m.startedAt, snippet, -2.0};
}

} // namespace

TEST_F(RecordsSectionsUi, PickerOpenWithCountLineAndAWaitingRow)
{
    const Meeting newest = library();
    auto t = tab();
    RecordsSections& s = sections(*t);
    EXPECT_TRUE(s.searchBar->isVisible());
    // Opening the picker hides the title row, as checked below.
    s.pickerButton->click();
    render(t.get(), QStringLiteral("picker-open.png"));
    ASSERT_TRUE(s.picker->isVisible());
    EXPECT_EQ(s.countLine->text(), QStringLiteral("3 meetings"));
    EXPECT_EQ(s.rows->rowCount(), 3);
    EXPECT_FALSE(t->recordsView()->titleRow()->isVisible());

    // Choosing the second row selects it and closes the drop-down.
    const QModelIndex second = s.rows->index(1);
    // Emits clicked directly, as a mouse click on that row would.
    emit s.list->clicked(second);
    processEvents();
    EXPECT_FALSE(s.picker->isVisible());
    // Rows run newest first (offsets 60, 30, 0), so index 1 is "Hiring loop debrief" and the
    // selection has moved off the newest meeting.
    EXPECT_NE(f.router.selectedMeetingId(), newest.id);
    EXPECT_EQ(t->recordsView()->titleField()->text(), QStringLiteral("Hiring loop debrief"));
}

TEST_F(RecordsSectionsUi, SearchResultsAndNoResults)
{
    const Meeting m = library();
    auto t = tab();
    RecordsSections& s = sections(*t);
    typeInto(s.searchField, QStringLiteral("budg"));
    // Four keystrokes give four recorded searches; only the last one is answered.
    ASSERT_EQ(f.scripted.searches.size(), 4u);
    answerSearch({result(m, QStringLiteral("\u2026Let's go through the <b>budget</b> for the third quarter, line by line, and then the "
                                           "hiring plan and the vendor contracts that renew in <b>budget</b> season\u2026")),
                  result(f.stored(m.id).value(), QStringLiteral("<b>budget</b> again"))});
    render(t.get(), QStringLiteral("search-results.png"));
    EXPECT_TRUE(s.picker->isVisible());
    EXPECT_TRUE(s.clearSearch->isVisible());
    EXPECT_EQ(s.rows->rowCount(), 2);
    // The meeting count line gives way to results while a search is active.
    EXPECT_FALSE(s.countLine->isVisible());

    // Appending a space, a quote and x makes the query budg "x; the no-results line quotes it
    // exactly, and as PlainText nothing in it is taken as markup.
    typeInto(s.searchField, QStringLiteral(" \"x"));
    answerSearch({});
    render(t.get(), QStringLiteral("search-no-results.png"));
    EXPECT_TRUE(s.noResults->isVisible());
    EXPECT_EQ(s.noResults->text(), QStringLiteral("No results for \"budg \"x\""));
    EXPECT_EQ(s.noResults->textFormat(), Qt::PlainText);

    // Clearing empties the field and closes the drop-down that the search had opened.
    s.clearSearch->click();
    processEvents();
    EXPECT_FALSE(s.picker->isVisible());
    EXPECT_TRUE(s.searchField->text().isEmpty());
}

TEST_F(RecordsSectionsUi, DeleteCardCheckingAskingAndDeleting)
{
    const Meeting m = library();
    auto t = tab();
    RecordsSections& s = sections(*t);
    // Delete first looks for an exported file, so the card shows its busy state and no confirm
    // button until the lookup is answered.
    s.deleteButton->click();
    render(t.get(), QStringLiteral("delete-checking.png"));
    EXPECT_TRUE(s.deleteCard->isVisible());
    EXPECT_TRUE(s.deleteBusy->isVisible());
    EXPECT_FALSE(s.deleteConfirm->isVisible());
    EXPECT_EQ(s.deleteTitle->textFormat(), Qt::PlainText);

    // A found file means that, after confirming, the card asks whether to keep the file or delete
    // it too.
    f.scripted.lookups.at(0).second(Lookup::found(QStringLiteral("/x.md")));
    processEvents();
    s.deleteConfirm->click();
    processEvents();
    render(t.get(), QStringLiteral("delete-asking-file.png"));
    EXPECT_TRUE(s.keepFile->isVisible());
    EXPECT_TRUE(s.deleteFileToo->isVisible());

    // Deleting with the file records one deletion with withFile set and disables Cancel while it
    // runs.
    s.deleteFileToo->click();
    processEvents();
    render(t.get(), QStringLiteral("delete-deleting.png"));
    EXPECT_FALSE(s.deleteCancel->isEnabled());
    ASSERT_EQ(f.scripted.deletions.size(), 1u);
    EXPECT_EQ(f.scripted.deletions[0].id, m.id);
    EXPECT_TRUE(f.scripted.deletions[0].withFile);
    // A second click during the deletion must not start another.
    s.deleteFileToo->click();
    EXPECT_EQ(f.scripted.deletions.size(), 1u);
}

TEST_F(RecordsSectionsUi, FolderPromptAndItsFailure)
{
    library();
    // With the recording count at 1, the folder prompt is already up when the tab opens;
    // createFails makes the scripted folder creation fail.
    f.defaults->setInt(QStringLiteral("kelvara.recordingCount"), 1);
    f.scripted.createFails = true;
    auto t = tab();
    RecordsSections& s = sections(*t);
    render(t.get(), QStringLiteral("folder-prompt.png"));
    ASSERT_TRUE(s.folderPrompt->isVisible());
    EXPECT_FALSE(s.folderPromptError->isVisible());
    s.chooseFolder->click();
    // The folder exists, so the error shown comes from the failed creation rather than from the
    // check for the folder.
    f.chooser.answer(test::makeTempDir(QStringLiteral("Transcripts")));
    processEvents();
    render(t.get(), QStringLiteral("folder-prompt-failed.png"));
    EXPECT_TRUE(s.folderPromptError->isVisible());
    EXPECT_EQ(s.folderPromptError->text(), QStringLiteral("Couldn't create the folder. Try again."));
    // A folder that is gone is refused before anything is stored, and the line says why.
    s.chooseFolder->click();
    // A path that does not exist gets its own message that names the path.
    f.chooser.answer(QStringLiteral("/data/Transcripts"));
    processEvents();
    render(t.get(), QStringLiteral("folder-prompt-refused.png"));
    EXPECT_EQ(s.folderPromptError->text(), QStringLiteral("Folder does not exist: /data/Transcripts"));
    s.closePrompt->click();
    processEvents();
    EXPECT_FALSE(s.folderPrompt->isVisible());
}

TEST_F(RecordsSectionsUi, ActionsRowWithAMissingFile)
{
    const Meeting m = library();
    const Project work = f.addFolder(QStringLiteral("Client & partner notes"), QStringLiteral("/data/clients"));
    f.addFolder(QStringLiteral("Archive"), QStringLiteral("/data/archive"));
    // Puts the newest meeting in the first folder directly in the database, before the tab reads
    // it.
    f.db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, m.id);
        row->projectID = work.id;
        row->update(d);
    });
    auto t = tab();
    RecordsSections& s = sections(*t);
    // Every pending file check is answered with true, which the test expects to bring up the
    // missing-file marker.
    for (auto& [id, answer] : f.scripted.fileChecks)
        answer(true);
    processEvents();
    render(t.get(), QStringLiteral("actions-row-missing-file.png"));
    EXPECT_TRUE(s.actionsRow->isVisible());
    // In a button label '&' marks a mnemonic, so the name shows with a doubled && and is
    // shortened; the tooltip keeps the name as written.
    EXPECT_TRUE(s.folderMenu->text().startsWith(QStringLiteral("Client && "))) << s.folderMenu->text().toStdString();
    EXPECT_EQ(s.folderMenu->toolTip(), QStringLiteral("Client & partner notes"));
    EXPECT_TRUE(s.missingFile->isVisible());
    // Four entries: the other folder first, a separator at index 2 and the removal last.
    const auto actions = s.folderMenu->menu()->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Archive"));
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), QStringLiteral("Remove from folder"));
    // Removing the meeting from its folder puts the menu back to its placeholder label.
    actions[3]->trigger();
    processEvents();
    EXPECT_EQ(s.folderMenu->text(), QStringLiteral("Select folder"));
    s.exportAgain->click();
}

TEST_F(RecordsSectionsUi, TranscriptHeaderExportsThroughThePanel)
{
    library();
    // Installed before the tab is built; it counts the panels opened and keeps each request so the
    // default names can be checked.
    FakeSavePanel panel;
    SavePanel::install(&panel);
    auto t = tab();
    RecordsSections& s = sections(*t);
    s.exportButton->click();
    ASSERT_EQ(panel.openPanels(), 1);
    // The Markdown export suggests a name ending in -transcript.md and brings up the privacy
    // warning.
    EXPECT_TRUE(panel.requests()[0].defaultName.endsWith(QStringLiteral("-transcript.md")));
    EXPECT_TRUE(t->recordsView()->privacyWarning()->isVisible());
    // The third entry of the export menu asks for a JSON file.
    s.exportButton->menu()->actions()[2]->trigger();
    EXPECT_TRUE(panel.requests()[1].defaultName.endsWith(QStringLiteral(".json")));
    // One cancel for each of the two open requests.
    panel.cancel();
    panel.cancel();
    s.copyButton->click();
    // Copy joins the transcript lines with newlines and adds no trailing newline.
    EXPECT_EQ(f.clipboard.text(), QStringLiteral("Me: Let's go through the budget.\nThem: Sure."));
    // Uninstalls the fake so it is not left behind for later tests.
    SavePanel::install(nullptr);
}

TEST_F(RecordsSectionsUi, TenThousandMeetingsOpenThePicker)
{
    // All 10000 rows go into one database write before the tab is built.
    f.db().write([&](SQLite::Database& d) {
        for (int i = 0; i < 10000; ++i)
            f.meeting(QStringLiteral("Meeting %1").arg(i), i).insert(d);
    });
    auto t = tab();
    RecordsSections& s = sections(*t);
    render(t.get(), QStringLiteral("picker-10000-closed.png"));
    s.pickerButton->click();
    processEvents();
    EXPECT_EQ(s.countLine->text(), QStringLiteral("10000 meetings"));
    EXPECT_EQ(s.rows->rowCount(), 10000);
    // However many rows there are, the list's height stays at most 320.
    EXPECT_LE(s.list->height(), 320);
    // The oldest meeting can be reached once the batches are laid out.
    const QModelIndex last = s.rows->index(9999);
    // The rows are laid out in batches, so the scroll is retried until the last row's rectangle
    // falls inside the viewport.
    EXPECT_TRUE(runUntil([&] {
        s.list->scrollTo(last, QAbstractItemView::PositionAtBottom);
        return s.list->viewport()->rect().intersects(s.list->visualRect(last));
    }));
}
