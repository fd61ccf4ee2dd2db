/*
 * Verifies that the transcripts full-text index stays in step with the transcripts table through
 * insert, update, save, delete and cascaded meeting deletes. Each search joins index rows back to
 * transcripts by rowid and to meetings by meeting id, and returns meeting titles. The FTS5
 * integrity check runs after every query, so a stale index fails the test at the step that caused
 * it. The second test shows that INSERT OR REPLACE leaves the index inconsistent.
 */
#include "StoreTestSupport.h"

#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <set>

using namespace kelvara;
using namespace kelvara::test;

namespace {

class FullText : public ::testing::Test {
protected:
    // Each test gets a fresh database file with every migration applied, so the FTS table and its
    // triggers exist before any record is written.
    void SetUp() override
    {
        db = openDatabase(freshDatabasePath());
        applyMigrations(*db, allMigrations());
    }

    Meeting addMeeting(const QString& title)
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        Meeting m{.id = QUuid::createUuid(), .title = title, .startedAt = now, .audioDirectory = QStringLiteral("/a"),
            .createdAt = now, .updatedAt = now};
        m.insert(*db);
        return m;
    }

    Transcript addTranscript(const Meeting& m, const QString& text)
    {
        Transcript t{QUuid::createUuid(), m.id, text, QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"),
            std::nullopt, QDateTime::currentDateTimeUtc()};
        t.insert(*db);
        // One segment is added per transcript so the cascade step can confirm that segments go
        // with their meeting.
        Segment{QUuid::createUuid(), t.id, text, 0, 1000, QStringLiteral("Me")}.insert(*db);
        return t;
    }

    // Titles of the meetings whose transcript matches, as the search joins them.
    std::set<QString> search(const char* query)
    {
        // Results are collected into a set, so the bm25 ordering does not affect comparisons and
        // repeated titles collapse.
        SQLite::Statement q(*db, "SELECT m.title FROM transcripts_fts f JOIN transcripts t ON t.rowid = f.rowid "
                                 "JOIN meetings m ON m.id = t.meeting_id WHERE transcripts_fts MATCH ? ORDER BY bm25(transcripts_fts)");
        bindValues(q, query);
        std::set<QString> titles;
        while (q.executeStep())
            titles.insert(QString::fromStdString(q.getColumn(0).getString()));
        // Running the check after the read means any search also fails the test if the index and
        // the table disagree.
        ftsIntegrityCheck(*db);
        return titles;
    }

    std::unique_ptr<SQLite::Database> db;
};

using Titles = std::set<QString>;

} // namespace

TEST_F(FullText, InsertUpdateDeleteAndCascadeKeepTheIndexRight)
{
    const Meeting budget = addMeeting(QStringLiteral("Budget"));
    const Meeting hiring = addMeeting(QStringLiteral("Hiring"));
    Transcript budgetText = addTranscript(budget, QStringLiteral("Me: the quarterly budget is approved"));
    addTranscript(hiring, QStringLiteral("Them: we hire two engineers this quarter"));

    EXPECT_EQ(search("budget"), Titles{"Budget"});
    // The prefix query matches both "quarterly" and "quarter", while the quoted form matches only
    // the exact phrase.
    EXPECT_EQ(search("quarter*"), (Titles{"Budget", "Hiring"}));
    EXPECT_EQ(search("\"two engineers\""), Titles{"Hiring"});

    budgetText.full_text = QStringLiteral("Me: the forecast moved to May");
    budgetText.update(*db);
    EXPECT_EQ(search("budget"), Titles{});
    EXPECT_EQ(search("forecast"), Titles{"Budget"});

    // save() of a stored transcript goes through UPDATE as well.
    budgetText.full_text = QStringLiteral("Me: the roadmap for May");
    budgetText.save(*db);
    EXPECT_EQ(search("forecast"), Titles{});
    EXPECT_EQ(search("roadmap"), Titles{"Budget"});

    // Deleting the transcript removes its index entry, leaving only the other meeting for the
    // prefix query.
    EXPECT_TRUE(Transcript::deleteById(*db, budgetText.id));
    EXPECT_EQ(search("roadmap"), Titles{});
    EXPECT_EQ(search("quarter*"), Titles{"Hiring"});

    // Deleting the meeting cascades to its transcript and segments, and the index ends empty, so
    // the delete trigger also runs for cascaded deletes.
    EXPECT_TRUE(Meeting::deleteById(*db, hiring.id));
    EXPECT_EQ(search("engineers"), Titles{});
    EXPECT_EQ(countRows(*db, "segments"), 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM transcripts_fts"), "0");
}

TEST_F(FullText, ReplacingARowOutsideUpdateWouldLeaveTheIndexStale)
{
    // Why transcripts are never written with INSERT OR REPLACE: the delete trigger does not run, and
    // FTS5's own check reports the damage.
    const Meeting m = addMeeting(QStringLiteral("M"));
    const Transcript t = addTranscript(m, QStringLiteral("alpha words"));
    // The replacement keeps the same rowid and id but carries new text. The conflicting row is
    // removed without the delete trigger, so the old index entry stays behind.
    SQLite::Statement replace(*db, "INSERT OR REPLACE INTO transcripts (rowid, id, meeting_id, full_text, whisper_model, "
                                   "created_at) SELECT rowid, id, meeting_id, 'beta words', whisper_model, created_at "
                                   "FROM transcripts WHERE id = ?");
    bindValues(replace, t.id);
    db->exec("PRAGMA foreign_keys = OFF"); // the replace would cascade into the segments otherwise
    replace.exec();
    // The FTS5 integrity check reports the mismatch as a thrown SQLite exception.
    EXPECT_THROW(ftsIntegrityCheck(*db), SQLite::Exception);
}
