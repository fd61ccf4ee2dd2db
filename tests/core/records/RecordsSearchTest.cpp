/*
 * Tests RecordsModel's meeting search and picker, first against the fixture's scripted library and
 * then against the real database search on the task pool. With the scripted library, each search's
 * answer is held so a test can release answers in any order. The Search fixture builds one model
 * over RecordsFixture collaborators. Tests that query call appear() first, and type() sends one
 * query per keystroke so that search generations can be compared. The checks cover count labels
 * and tag stripping, stale answers, blank and cleared queries, the picker buttons, choosing rows
 * and results, malformed queries, and a search overtaken while another thread holds the
 * connection.
 */
#include "core/records/RecordsModel.h"
#include "core/records/RecordsTestSupport.h"
#include "support/HeldBlock.h"
#include "support/TestSupport.h"

#include "core/common/TaskPool.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <string_view>
#include <thread>

using namespace kelvara;
using namespace kelvara::test;
using Content = RecordsModel::PickerContent;

namespace {

// Builds a result with a fresh id, a fixed UTC start and a snippet containing markup; only the
// meeting id and the title vary between calls.
SearchResult result(const QUuid& meetingId, const QString& title)
{
    return SearchResult{QUuid::createUuid(), meetingId, title, QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()),
                        QStringLiteral("about the <b>budget</b>…"), -1.0};
}

class Search : public ::testing::Test {
protected:
    RecordsFixture f;
    std::unique_ptr<RecordsModel> model = std::make_unique<RecordsModel>(f.recordsCollaborators());

    // Grows the query one character at a time, so "bud" sends three queries ("b", "bu", "bud") and
    // raises the generation three times.
    void type(const QString& text)
    {
        QString q;
        for (QChar c : text) {
            q += c;
            model->setMeetingSearchQuery(q);
        }
    }
};

} // namespace

TEST_F(Search, CountLabelsAndTagStripping)
{
    EXPECT_EQ(RecordsModel::meetingCountLabel(0), QStringLiteral("0 meetings"));
    EXPECT_EQ(RecordsModel::meetingCountLabel(1), QStringLiteral("1 meeting"));
    EXPECT_EQ(RecordsModel::meetingCountLabel(2), QStringLiteral("2 meetings"));
    EXPECT_EQ(RecordsModel::meetingCountLabel(10000), QStringLiteral("10000 meetings"));
    EXPECT_EQ(RecordsModel::strippingHTMLTags(QStringLiteral("…the <b>budget</b> for <i>Q3</i>…")),
              QStringLiteral("…the budget for Q3…"));
    // A '<' without a '>' of its own reaches the later '>', so everything from the first '<'
    // through the final '>' is dropped, leaving "2 ".
    EXPECT_EQ(RecordsModel::strippingHTMLTags(QStringLiteral("2 < 3 and <>")), QStringLiteral("2 "));
}

TEST_F(Search, OnlyTheLatestGenerationIsApplied)
{
    // A single stored meeting is enough: the answers are scripted and only need a meeting id.
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    model->appear();
    type(QStringLiteral("bud"));
    ASSERT_EQ(f.scripted.searches.size(), 3u);
    EXPECT_EQ(model->searchGeneration(), 3u);
    EXPECT_TRUE(model->showMeetingPicker());
    EXPECT_EQ(model->pickerContent(), Content::results); // running, nothing yet: an empty list
    // Answering the third query (generation 3) ends the search even though the first two answers
    // are still outstanding.
    f.scripted.searches[2].second({result(m.id, QStringLiteral("third"))});
    EXPECT_FALSE(model->isSearching());
    // Stale answers arrive after the current one; neither the empty first answer nor the two-row
    // second answer may replace the one "third" row.
    f.scripted.searches[0].second({});
    f.scripted.searches[1].second({result(m.id, QStringLiteral("second")), result(m.id, QStringLiteral("second"))});
    ASSERT_EQ(model->searchResults().size(), 1u);
    EXPECT_EQ(model->searchResults()[0].meetingTitle, QStringLiteral("third"));
    EXPECT_FALSE(model->isSearching());

    // A new query keeps the earlier results until its own answer.
    model->setMeetingSearchQuery(QStringLiteral("budgets"));
    EXPECT_TRUE(model->isSearching());
    EXPECT_EQ(model->searchResults().size(), 1u);
    // Searches[3] is the answer to "budgets"; an empty answer turns the kept list into the
    // no-results state, which quotes the query.
    f.scripted.searches[3].second({});
    EXPECT_EQ(model->pickerContent(), Content::noResults);
    EXPECT_EQ(model->noResultsText(), QStringLiteral("No results for \"budgets\""));
}

TEST_F(Search, BlankQueriesSearchNothingAndKeepTheirBlanks)
{
    f.insert(QStringLiteral("A"), 0);
    model->appear();
    // A query of spaces and a tab sends no search and leaves the generation at 0, yet the picker
    // still shows the no-results text with the blanks exactly as typed.
    model->setMeetingSearchQuery(QStringLiteral("  \t"));
    EXPECT_TRUE(f.scripted.searches.empty());
    EXPECT_EQ(model->searchGeneration(), 0u);
    EXPECT_TRUE(model->showMeetingPicker());
    EXPECT_EQ(model->pickerContent(), Content::noResults);
    EXPECT_EQ(model->noResultsText(), QStringLiteral("No results for \"  \t\""));

    // Blanks around a word: the untrimmed text reaches the search.
    model->setMeetingSearchQuery(QStringLiteral("  budget "));
    ASSERT_EQ(f.scripted.searches.size(), 1u);
    EXPECT_EQ(f.scripted.searches[0].first, QStringLiteral("  budget "));
}

TEST_F(Search, ClearingMidSearchAndTheTwoButtons)
{
    const Meeting m = f.insert(QStringLiteral("A"), 0);
    model->appear();
    model->setMeetingSearchQuery(QStringLiteral("budget"));
    // Emptying the query stops the searching state and drops results at once, so the picker falls
    // back to the meeting list.
    model->setMeetingSearchQuery(QString()); // emptied by hand
    EXPECT_FALSE(model->isSearching());
    EXPECT_TRUE(model->searchResults().empty());
    EXPECT_TRUE(model->showMeetingPicker());
    EXPECT_EQ(model->pickerContent(), Content::meetings);
    // The running search kept its generation and still lands, unseen while the query is empty.
    f.scripted.searches[0].second({result(m.id, QStringLiteral("A"))});
    EXPECT_EQ(model->searchResults().size(), 1u);
    EXPECT_EQ(model->pickerContent(), Content::meetings);

    model->setMeetingSearchQuery(QStringLiteral("x"));
    // clearSearch both closes the picker and empties the query and the results.
    model->clearSearch();
    EXPECT_FALSE(model->showMeetingPicker());
    EXPECT_TRUE(model->meetingSearchQuery().isEmpty());
    EXPECT_TRUE(model->searchResults().empty());

    // Opening the picker with no query only opens it; toggling with a query typed closes it and
    // also ends the search.
    model->toggleMeetingPicker();
    EXPECT_TRUE(model->showMeetingPicker());
    model->setMeetingSearchQuery(QStringLiteral("y"));
    model->toggleMeetingPicker(); // discards the query and closes
    EXPECT_FALSE(model->showMeetingPicker());
    EXPECT_TRUE(model->meetingSearchQuery().isEmpty());
    EXPECT_FALSE(model->isSearching());
}

TEST_F(Search, ChoosingRowsAndResults)
{
    const Meeting a = f.insert(QStringLiteral("A"), 0);
    // B starts ten minutes after A, and appear() selects B, the later meeting.
    const Meeting b = f.insert(QStringLiteral("B"), 10);
    model->appear();
    ASSERT_EQ(f.router.selectedMeetingId(), b.id);
    EXPECT_TRUE(model->isSelected(b.id));

    // The already selected row: closes, resets the title, clears the banner.
    model->toggleMeetingPicker();
    model->setEditingTitle(QStringLiteral("B typed"));
    model->setDeleteFeedback(QStringLiteral("x"));
    model->selectMeetingFromPicker(b);
    EXPECT_FALSE(model->showMeetingPicker());
    EXPECT_EQ(model->editingTitle(), QStringLiteral("B"));
    EXPECT_FALSE(model->titleIsDirty());
    EXPECT_FALSE(model->deleteFeedback());

    // "Delete Meeting" on another row leaves the drop-down and the selection alone.
    model->toggleMeetingPicker();
    // prepareDelete only starts the delete card's check; it neither closes the picker nor moves
    // the selection.
    model->prepareDelete(a);
    EXPECT_TRUE(model->showMeetingPicker());
    EXPECT_EQ(f.router.selectedMeetingId(), b.id);
    EXPECT_EQ(model->deleteCard(), RecordsModel::DeleteCard::checking);

    // A result whose meeting is loaded.
    model->setMeetingSearchQuery(QStringLiteral("a"));
    // back() is the search sent for "a", the only query since the picker was reopened.
    f.scripted.searches.back().second({result(a.id, QStringLiteral("A"))});
    model->chooseSearchResult(model->searchResults()[0]);
    EXPECT_EQ(f.router.selectedMeetingId(), a.id);
    EXPECT_EQ(model->editingTitle(), QStringLiteral("A"));
    EXPECT_TRUE(model->meetingSearchQuery().isEmpty());
    EXPECT_TRUE(model->searchResults().empty());
    EXPECT_FALSE(model->showMeetingPicker());

    // A result whose meeting is not loaded: selected, nothing shown for it.
    const QUuid unknown = QUuid::createUuid();
    // The id reaches the router even though no loaded meeting carries it, so there is no selected
    // meeting and no title row.
    model->chooseSearchResult(result(unknown, QStringLiteral("Elsewhere")));
    EXPECT_EQ(f.router.selectedMeetingId(), unknown);
    EXPECT_FALSE(model->selectedMeeting());
    EXPECT_FALSE(model->showsTitleRow());
}

TEST_F(Search, HostileQueriesEndInTheNoResultsText)
{
    f.insert(QStringLiteral("A"), 0);
    // The real search over this database, on the task pool.
    RecordsModel::Collaborators c = f.recordsCollaborators();
    // Swaps only the search for the database-backed one; the other collaborators stay scripted.
    c.library.search = RecordsLibrary::searchOn(*f.manager);
    RecordsModel real(c);
    real.appear();
    // Inserted after appear(): the real search reads the database on each query, so this meeting
    // is still found at the end.
    const Meeting m = f.insert(QStringLiteral("Budget review"), 5);
    f.insertTranscript(m.id, {QStringLiteral("Me: the budget is fine")});
    const QString queries[] = {QStringLiteral("\""),
                               QStringLiteral("*"),
                               QStringLiteral("NOT"),
                               QStringLiteral("NEAR("),
                               QStringLiteral("budget\"\" OR x:"), QStringLiteral("\"budget\" NEAR(fine"),
                               QString(QChar(0)), QStringLiteral("zq") + QChar(0) + QStringLiteral("budget"),
                               QString(10 * 1024, QLatin1Char('z')),
                               QStringLiteral("{col}: ^a")};
    // Each malformed query must finish and end in the no-results state; emptying the query between
    // rounds makes every query a fresh search.
    for (const QString& q : queries) {
        SCOPED_TRACE(q.left(20).toStdString());
        real.setMeetingSearchQuery(q);
        ASSERT_TRUE(runUntil([&] { return !real.isSearching(); }));
        EXPECT_EQ(real.pickerContent(), Content::noResults);
        real.setMeetingSearchQuery(QString());
    }
    // A prefix of "budget" finds only the meeting with the budget transcript, which shows that the
    // model still searches after the malformed queries.
    real.setMeetingSearchQuery(QStringLiteral("budg"));
    ASSERT_TRUE(runUntil([&] { return !real.isSearching(); }));
    ASSERT_EQ(real.searchResults().size(), 1u);
    EXPECT_EQ(real.searchResults()[0].meetingId, m.id);
}

namespace {

// Trace callback for SQLITE_TRACE_STMT, where the fourth argument is the statement's SQL text; it
// counts statements whose text contains the snippet function. The counter is atomic because
// statements may run on task-pool threads.
int countSearchStatements(unsigned, void* counter, void*, void* sql)
{
    if (std::string_view(static_cast<const char*>(sql)).find("kelvara_snippet") != std::string_view::npos)
        ++*static_cast<std::atomic<int>*>(counter);
    return 0;
}

} // namespace

// Typing while the connection is busy: the searches of the keystrokes before the last one are
// stopped without running their statement, never answer, and the last one's results show.
TEST_F(Search, AnOvertakenSearchIsStoppedAndNeverShown)
{
    const Meeting budget = f.insert(QStringLiteral("Budget review"), 1);
    f.insertTranscript(budget.id, {QStringLiteral("Me: the budget is fine")});
    const Meeting beta = f.insert(QStringLiteral("Beta"), 2);
    f.insertTranscript(beta.id, {QStringLiteral("Them: the beta ships")});

    RecordsModel::Collaborators c = f.recordsCollaborators();
    const auto search = RecordsLibrary::searchOn(*f.manager);
    int answers = 0;
    // Wraps the real search to count how many answers reach the model; an overtaken search must
    // never answer.
    c.library.search = [&](const QString& query, RecordsLibrary::Answer<std::vector<SearchResult>> answer) {
        search(query, [&answers, answer](std::vector<SearchResult> results) {
            ++answers;
            answer(std::move(results));
        });
    };
    RecordsModel real(c);
    real.appear();

    const auto db = f.manager->database();
    std::atomic<int> statements{0};
    // The trace hook is installed on the connection through a read, so it sees every statement the
    // searches run later.
    db->read([&](SQLite::Database& d) { sqlite3_trace_v2(d.getHandle(), SQLITE_TRACE_STMT, countSearchStatements, &statements); });
    HeldBlock busy;
    // The holder thread keeps a read open until release, so the three searches below queue behind
    // it.
    std::thread holder([&] { db->read([&](SQLite::Database&) { busy.enterAndWait(); }); });
    busy.waitUntilEntered();
    // "b" would match both meetings and "bu" would also match "Budget review", so a single result
    // for budget below shows that only "bud" was answered.
    for (const QString& typed : {QStringLiteral("b"), QStringLiteral("bu"), QStringLiteral("bud")}) // "b" finds both
        real.setMeetingSearchQuery(typed);
    busy.release();
    holder.join();

    ASSERT_TRUE(runUntil([&] { return !real.isSearching(); }));
    // Waiting for the pool and then delivering queued events means a late statement or answer from
    // an overtaken search would already be counted.
    taskPool().waitForDone();
    QCoreApplication::processEvents();
    // One statement and one answer: the searches for "b" and "bu" ended without running their
    // query.
    EXPECT_EQ(statements.load(), 1);
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(real.searchResults().size(), 1u);
    EXPECT_EQ(real.searchResults()[0].meetingId, budget.id);
    // Removes the hook before statements, a local, goes out of scope.
    db->read([&](SQLite::Database& d) { sqlite3_trace_v2(d.getHandle(), 0, nullptr, nullptr); });
}
