/*
 * Tests SearchService. fts5Query turns typed text into an FTS5 expression in which each cleaned
 * word becomes an exact-or-prefix pair, the pairs are joined by AND, and the input is capped by
 * characters and by words. search runs the statement on a DatabaseQueue and returns at most 50
 * ranked results with highlighted snippets. The service's kelvara_bm25 and kelvara_snippet
 * functions, set up by prepareConnection, are checked row for row against FTS5's own bm25 and
 * snippet. A stop callback that search polls ends the running statement without harming writes on
 * the shared connection. Hand-built loose databases cover rows the real schema forbids.
 */
#include "MeetingTestSupport.h"

#include "core/common/StoredValues.h"
#include "core/library/SearchService.h"
#include "core/store/DatabaseQueue.h"
#include "support/HeldBlock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>
#include <tuple>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Returns the stored text form of 09:00 UTC on the given February 2026 day, used as started_at in
// hand-built rows.
QString meetingTime(int day) { return timeToText(QDateTime(QDate(2026, 2, day), QTime(9, 0), QTimeZone::utc())); }

// Counts the statements that reach the connection.
int traceCallback(unsigned, void* counter, void*, void*)
{
    // Installed with SQLITE_TRACE_STMT, so the int behind the context pointer goes up by one for
    // each statement the connection starts.
    ++*static_cast<int*>(counter);
    return 0;
}

class SearchServiceTest : public ::testing::Test {
protected:
    MeetingDatabase database;
    DatabaseQueue& db() { return *database.queue; }

    // Inserts a meeting at 09:00 UTC on February day `day` and one transcript holding `text`;
    // callers keep day within 1 to 28.
    QUuid addMeeting(const QString& title, const QString& text, int day = 1)
    {
        Meeting m = makeMeeting(title, QDateTime(QDate(2026, 2, day), QTime(9, 0), QTimeZone::utc()));
        insertMeeting(db(), m);
        insertTranscript(db(), m.id, text);
        return m.id;
    }

    // Compares results by meeting only, so order is ignored and duplicates collapse.
    std::set<QUuid> ids(const std::vector<SearchResult>& results)
    {
        std::set<QUuid> out;
        for (const auto& r : results)
            out.insert(r.meetingId);
        return out;
    }
};

} // namespace

TEST(SearchQuery, CleansWordsAndFormsPrefixTerms)
{
    struct Case {
        QString raw;
        QString expected;
    };
    // Each word is quoted and paired with its prefix form, and the pairs are joined by AND.
    // Quotes, hyphens, colons, brackets, braces, ^, + and ~ are removed, so "follow-up" becomes
    // followup. Words left empty vanish, and input with no word left gives an empty string.
    const Case cases[] = {
        {QStringLiteral("plan  review"), QStringLiteral("(\"plan\" OR \"plan\"*) AND (\"review\" OR \"review\"*)")},
        {QStringLiteral("\"quoted\""), QStringLiteral("(\"quoted\" OR \"quoted\"*)")},
        {QStringLiteral("follow-up"), QStringLiteral("(\"followup\" OR \"followup\"*)")},
        {QStringLiteral("\t budget\t"), QStringLiteral("(\"budget\" OR \"budget\"*)")},
        {QStringLiteral("***"), QString()},
        {QStringLiteral("   \t  "), QString()},
        {QStringLiteral("a *** b"), QStringLiteral("(\"a\" OR \"a\"*) AND (\"b\" OR \"b\"*)")},
        {QStringLiteral("NEAR(x:y)"), QStringLiteral("(\"NEARxy\" OR \"NEARxy\"*)")},
        {QStringLiteral("{col}^+~"), QStringLiteral("(\"col\" OR \"col\"*)")},
        // Line breaks are not horizontal space: they stay inside the word.
        {QStringLiteral("plan\nreview"), QStringLiteral("(\"plan\nreview\" OR \"plan\nreview\"*)")},
        // A no-break space separates words like a space.
        {QStringLiteral("alpha\u00A0beta"), QStringLiteral("(\"alpha\" OR \"alpha\"*) AND (\"beta\" OR \"beta\"*)")},
    };
    // The raw input is attached to any failure message.
    for (const Case& c : cases)
        EXPECT_EQ(SearchService::fts5Query(c.raw), c.expected) << c.raw.toStdString();
}

// A pasted page of text would hold the one connection for minutes: the first 1,000 characters
// count, and of them the first 32 words.
TEST(SearchQuery, LongQueriesAreCutToTheirFirstWordsAndCharacters)
{
    QStringList words;
    // Forty words w0 to w39: the 32-word cap keeps w0 to w31, which gives 31 ANDs and ends with
    // w31.
    for (int i = 0; i < 40; ++i)
        words << QStringLiteral("w%1").arg(i);
    const QString cut = SearchService::fts5Query(words.join(u' '));
    EXPECT_EQ(cut.count(QStringLiteral(" AND ")), 31);
    EXPECT_TRUE(cut.endsWith(QStringLiteral("(\"w31\" OR \"w31\"*)"))) << cut.toStdString();

    // The 1,000-character cut happens before words are split: 1,500 x's followed by " budget" keep
    // only 1,000 x's, and budget is lost.
    EXPECT_EQ(SearchService::fts5Query(QString(1500, u'x') + QStringLiteral(" budget")),
              QStringLiteral("(\"%1\" OR \"%1\"*)").arg(QString(1000, u'x')));
    // Words made only of removed characters do not count against the limit.
    EXPECT_EQ(SearchService::fts5Query(QStringLiteral("*** ").repeated(40) + QStringLiteral("plan")),
              QStringLiteral("(\"plan\" OR \"plan\"*)"));
    // A character pair is never split at the cut.
    const QString pair = QString(999, u'x') + QStringLiteral("\U0001F600");
    // 999 x's plus a surrogate pair make 1,001 UTF-16 units. The cut at 1,000 would fall inside
    // the pair, so the whole pair is dropped and 999 x's remain.
    EXPECT_EQ(SearchService::fts5Query(pair), QStringLiteral("(\"%1\" OR \"%1\"*)").arg(QString(999, u'x')));

    // "ab " repeated 350,000 times is 1,050,000 characters, and it still yields exactly 32 words.
    const QString mebibyte = QStringLiteral("ab ").repeated(350000);
    EXPECT_EQ(SearchService::fts5Query(mebibyte).count(QStringLiteral(" AND ")), 31);
}

// Ranking inside the index and making snippets only for the 50 rows kept is only faster: the rows,
// their order and their snippets are those of the plain ranked join.
TEST_F(SearchServiceTest, RankingFirstGivesWhatThePlainRankedJoinGives)
{
    // The reference query: a plain join of index, transcripts and meetings that makes a snippet
    // for every matching row, ranks by bm25 and keeps 50.
    const char* joinThenRank = "    SELECT\n"
                               "        t.id         AS transcript_id,\n"
                               "        t.meeting_id AS meeting_id,\n"
                               "        m.title      AS meeting_title,\n"
                               "        m.started_at AS meeting_date,\n"
                               "        snippet(transcripts_fts, 0, '<b>', '</b>', '\u2026', 32) AS snippet,\n"
                               "        bm25(transcripts_fts) AS rank\n"
                               "    FROM transcripts_fts\n"
                               "    JOIN transcripts t ON transcripts_fts.rowid = t.rowid\n"
                               "    JOIN meetings    m ON t.meeting_id = m.id\n"
                               "    WHERE transcripts_fts MATCH ?\n"
                               "    ORDER BY rank\n"
                               "    LIMIT 50";
    const QStringList vocabulary = QStringLiteral("the plan budget review we agreed planning release deadline friday "
                                                  "customer data team next week risk launch").split(u' ');
    // A fixed seed makes the generated transcripts the same on every run.
    std::mt19937 random(7);
    std::uniform_int_distribution<qsizetype> pick(0, vocabulary.size() - 1);
    // Every transcript a different length, so no two share a score.
    for (int i = 0; i < 90; ++i) {
        QStringList words;
        // Transcript i has 20 + 7i words, from 20 up to 643.
        for (int w = 0; w < 20 + 7 * i; ++w)
            words << vocabulary[pick(random)];
        addMeeting(QStringLiteral("Meeting %1").arg(i), QStringLiteral("Me: ") + words.join(u' '), 1 + i % 28);
    }

    using Row = std::tuple<std::string, std::string, std::string, std::string, double>;
    auto rows = [&](const char* sql, const QString& typed) {
        return db().read([&](SQLite::Database& d) {
            // Both statements run on a connection prepared the same way, so only their SQL
            // differs.
            SearchService::prepareConnection(d);
            SQLite::Statement statement(d, sql);
            // Both statements bind the same expression from fts5Query.
            statement.bind(1, SearchService::fts5Query(typed).toStdString());
            std::vector<Row> out;
            while (statement.executeStep())
                out.emplace_back(statement.getColumn("meeting_id").getString(), statement.getColumn("meeting_title").getString(),
                                 statement.getColumn("meeting_date").getString(), statement.getColumn("snippet").getString(),
                                 statement.getColumn("rank").getDouble());
            return out;
        });
    };
    size_t full = 0;
    // "the" and "plan" match most transcripts, which fills the 50-row limit, while "nothing"
    // matches none, so empty results are compared too.
    for (const QString& typed : {QStringLiteral("the"), QStringLiteral("plan"), QStringLiteral("budget review"),
                                 QStringLiteral("fri dead"), QStringLiteral("risk launch customer"), QStringLiteral("nothing")}) {
        const auto expected = rows(joinThenRank, typed);
        // Tuples compare exactly, including the rank double and the snippet text.
        EXPECT_EQ(rows(SearchService::statement(), typed), expected) << typed.toStdString();
        full += expected.size() == 50 ? 1 : 0;
    }
    // At least two queries must reach 50 rows, so the comparison covers the cut to the best 50 and
    // not only small result sets.
    EXPECT_GE(full, 2u);
}

TEST_F(SearchServiceTest, EmptyOrPunctuationQueriesRunNoStatement)
{
    addMeeting(QStringLiteral("Standup"), QStringLiteral("we plan the release"));
    int statements = 0;
    db().read([&](SQLite::Database& d) {
        // The trace is installed through the queue's own connection, so every statement search
        // runs there is counted.
        sqlite3_trace_v2(d.getHandle(), SQLITE_TRACE_STMT, traceCallback, &statements);
    });
    // Reset after installing, so only statements run by the searches below are counted.
    statements = 0;
    // Each of these cleans down to no words, and search must return empty without sending any
    // statement.
    for (const QString& q : {QString(), QStringLiteral("   "), QStringLiteral("\t"), QStringLiteral("***"),
                             QStringLiteral("\"\" -- ()")})
        EXPECT_TRUE(SearchService::shared().search(q, db()).empty()) << q.toStdString();
    EXPECT_EQ(statements, 0);
    // A real word does reach the connection, which shows the counter works.
    EXPECT_EQ(SearchService::shared().search(QStringLiteral("plan"), db()).size(), 1u);
    EXPECT_GT(statements, 0);
    // Removes the trace so no later statement writes through the pointer to this test's local
    // counter.
    db().read([&](SQLite::Database& d) { sqlite3_trace_v2(d.getHandle(), 0, nullptr, nullptr); });
}

TEST_F(SearchServiceTest, PrefixesMatchAndEveryWordMustOccurInAnyOrder)
{
    const QUuid both = addMeeting(QStringLiteral("Planning"), QStringLiteral("Me: the planning session covered the review"), 1);
    const QUuid onlyPlan = addMeeting(QStringLiteral("Plan only"), QStringLiteral("Them: we plan a launch"), 2);
    const QUuid neither = addMeeting(QStringLiteral("Other"), QStringLiteral("nothing relevant here"), 3);

    // "plan" finds plan exactly and planning as a prefix; "Other" has neither.
    EXPECT_EQ(ids(SearchService::shared().search(QStringLiteral("plan"), db())), (std::set<QUuid>{both, onlyPlan}));
    EXPECT_EQ(ids(SearchService::shared().search(QStringLiteral("plan review"), db())), (std::set<QUuid>{both}));
    EXPECT_EQ(ids(SearchService::shared().search(QStringLiteral("review   plan"), db())), (std::set<QUuid>{both}));
    // Matching ignores case: PLAN finds the same two meetings.
    EXPECT_EQ(ids(SearchService::shared().search(QStringLiteral("PLAN"), db())), (std::set<QUuid>{both, onlyPlan}));
    // Only the query word acts as a prefix: "planet" is not a prefix of any stored word, so
    // nothing matches.
    EXPECT_TRUE(SearchService::shared().search(QStringLiteral("planet"), db()).empty());
    (void)neither;

    const auto results = SearchService::shared().search(QStringLiteral("review"), db());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].meetingTitle, QStringLiteral("Planning"));
    EXPECT_EQ(results[0].meetingDate, QDateTime(QDate(2026, 2, 1), QTime(9, 0), QTimeZone::utc()));
    EXPECT_TRUE(results[0].snippet.contains(QStringLiteral("<b>review</b>"))) << results[0].snippet.toStdString();
    // bm25 scores are negative, and a better match is more negative.
    EXPECT_LT(results[0].rank, 0.0);
    EXPECT_FALSE(results[0].id.isNull());
}

TEST_F(SearchServiceTest, LongTranscriptsGiveCutSnippets)
{
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words << QStringLiteral("filler%1").arg(i);
    // budget sits at position 100 of 201 words, far from both ends, so the snippet is cut on both
    // sides and carries an ellipsis at each end.
    words.insert(100, QStringLiteral("budget"));
    addMeeting(QStringLiteral("Long"), words.join(u' '));
    const auto results = SearchService::shared().search(QStringLiteral("budget"), db());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].snippet.contains(QStringLiteral("<b>budget</b>")));
    EXPECT_TRUE(results[0].snippet.startsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(results[0].snippet.endsWith(QStringLiteral("\u2026")));
    // The snippet is bounded by its 32-token window.
    EXPECT_LE(results[0].snippet.split(u' ').size(), 33);
}

TEST_F(SearchServiceTest, SixtyHitsGiveTheFiftyBestRanked)
{
    // Transcript i mentions the word i times in the same length: more mentions rank better.
    std::vector<QUuid> meetings;
    // Transcript i has i copies of budget in 80 words; more copies rank better, so M11 to M60 are
    // the best 50.
    for (int i = 1; i <= 60; ++i) {
        QStringList words;
        for (int w = 0; w < 80; ++w)
            words << (w < i ? QStringLiteral("budget") : QStringLiteral("word%1").arg(w));
        meetings.push_back(addMeeting(QStringLiteral("M%1").arg(i), words.join(u' '), 1 + i % 28));
    }
    const auto results = SearchService::shared().search(QStringLiteral("budget"), db());
    ASSERT_EQ(results.size(), 50u);
    // Results come in ascending rank order, best first.
    for (size_t k = 1; k < results.size(); ++k)
        EXPECT_LE(results[k - 1].rank, results[k].rank);
    // The skipped first ten are M1 to M10, the ten weakest matches.
    std::set<QUuid> expected(meetings.begin() + 10, meetings.end());
    EXPECT_EQ(ids(results), expected);
}

TEST_F(SearchServiceTest, HostileQueriesNeverFailAndStillFindTheirWords)
{
    // The text holds the words and, or, not and near, so operator words typed alone must match as
    // ordinary words.
    addMeeting(QStringLiteral("Budget"), QStringLiteral("Me: and the budget review or not near the plan"));
    struct Case {
        QString query;
        size_t hits;
    };
    const Case cases[] = {
        {QStringLiteral("\"budget"), 1},
        {QStringLiteral("budget\""), 1},
        {QStringLiteral("\"budget review"), 1},
        {QStringLiteral("AND"), 1},  // the word "and", not an operator
        {QStringLiteral("OR"), 1},
        {QStringLiteral("NOT"), 1},
        {QStringLiteral("budget AND"), 1},
        {QStringLiteral("AND budget OR"), 1},
        {QStringLiteral("NEAR(budget plan)"), 0}, // "NEARbudget" and "plan"
        {QStringLiteral("budget*"), 1},
        {QStringLiteral("*budget"), 1},
        {QStringLiteral("-budget"), 1},
        {QStringLiteral("full_text:budget"), 0},
        {QStringLiteral("{full_text}:budget"), 0},
        {QStringLiteral("^budget"), 1},
        {QStringLiteral("budget)"), 1},
        {QStringLiteral("((budget"), 1},
        {QStringLiteral("'budget'"), 1},
        {QStringLiteral("budget; DROP TABLE meetings"), 0},
        {QStringLiteral("."), 0},
        {QStringLiteral("!!! budget"), 0},
        {QStringLiteral("\\"), 0},
        {QStringLiteral("bud\u0000get"), 1}, // a NUL would cut the expression short
        {QStringLiteral("\U0001F600"), 0},
        {QStringLiteral("budget\nreview"), 1},
        {QString(2000, u'x'), 0},
    };
    // Captures the service's log category; none of these inputs may log anything.
    LogCapture log("com.kelvara.SearchService");
    for (const Case& c : cases)
        EXPECT_EQ(SearchService::shared().search(c.query, db()).size(), c.hits) << c.query.left(40).toStdString();
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(u'\n').toStdString();
    // The tables are still there.
    EXPECT_EQ(SearchService::shared().search(QStringLiteral("budget"), db()).size(), 1u);

    // Words after the first 32 are not searched for.
    EXPECT_EQ(SearchService::shared().search(QStringLiteral("budget ").repeated(32) + QStringLiteral("absent"), db()).size(), 1u);

    // Many words give a long AND chain; it either answers or fails quietly, never throws.
    QStringList many;
    // The 32-word cap leaves 32 budget groups; only the absence of an exception is checked here.
    for (int i = 0; i < 500; ++i)
        many << QStringLiteral("budget");
    EXPECT_NO_THROW(SearchService::shared().search(many.join(u' '), db()));
}

namespace {

// A hand-made library whose meetings table allows what the real schema forbids (no title).
std::shared_ptr<DatabaseQueue> looseDatabase(bool withIndex)
{
    // Tables without NOT NULL or foreign keys. Without the index, search's statement has no
    // transcripts_fts to read, which gives the error case.
    const QString path = makeTempDir(QStringLiteral("loose")) + QStringLiteral("/loose.db");
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("CREATE TABLE meetings (id BLOB PRIMARY KEY, title TEXT, started_at TEXT)");
    db->exec("CREATE TABLE transcripts (id BLOB PRIMARY KEY, meeting_id BLOB, full_text TEXT)");
    if (withIndex)
        db->exec("CREATE VIRTUAL TABLE transcripts_fts USING fts5(full_text, content=transcripts, content_rowid=rowid)");
    // The queue takes ownership of the connection.
    return std::make_shared<DatabaseQueue>(std::move(db));
}

void looseRow(DatabaseQueue& q, const std::optional<QString>& title, const std::optional<QString>& date,
              const QString& text)
{
    // One write adds a meeting with a possibly null title and date plus its transcript. It then
    // rebuilds the external-content index, because plain inserts into transcripts do not reach
    // transcripts_fts here.
    q.write([&](SQLite::Database& d) {
        const QUuid meeting = QUuid::createUuid();
        SQLite::Statement m(d, "INSERT INTO meetings VALUES (?, ?, ?)");
        bindValues(m, meeting, title, date);
        m.exec();
        SQLite::Statement t(d, "INSERT INTO transcripts VALUES (?, ?, ?)");
        bindValues(t, QUuid::createUuid(), meeting, text);
        t.exec();
        d.exec("INSERT INTO transcripts_fts(transcripts_fts) VALUES('rebuild')");
    });
}

} // namespace

TEST(SearchServiceRows, MissingTitleReadsUntitledAndRowsWithoutDateAreSkipped)
{
    auto q = looseDatabase(true);
    looseRow(*q, std::nullopt, meetingTime(3), QStringLiteral("alpha untitled"));
    looseRow(*q, QStringLiteral("Dated"), meetingTime(4), QStringLiteral("alpha dated"));
    looseRow(*q, QStringLiteral("Undated"), std::nullopt, QStringLiteral("alpha undated"));
    // All three rows match alpha. The undated row is dropped, and the null title reads as
    // Untitled.
    const auto results = SearchService::shared().search(QStringLiteral("alpha"), *q);
    ASSERT_EQ(results.size(), 2u);
    QStringList titles{results[0].meetingTitle, results[1].meetingTitle};
    // Result order is not fixed by this check, so titles are sorted before comparing.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Dated"), QStringLiteral("Untitled")}));
}

TEST(SearchServiceRows, DatabaseErrorsAreLoggedAndGiveNothing)
{
    auto q = looseDatabase(false);
    LogCapture log("com.kelvara.SearchService");
    // With transcripts_fts missing the statement fails; search logs "Search error: " and returns
    // empty instead of throwing.
    EXPECT_TRUE(SearchService::shared().search(QStringLiteral("alpha"), *q).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("Search error: "))) << log.messages().join(u'\n').toStdString();
}

// The search's own rank and snippet functions against FTS5's bm25 and snippet, on texts with
// sentences, repeated and overlapping hits, hits at both ends, words that split into two tokens,
// two columns, and every window size the snippet code treats apart.
TEST(SearchRankingFunctions, GiveExactlyWhatBm25AndSnippetGive)
{
    const QString path = makeTempDir(QStringLiteral("ranking")) + QStringLiteral("/ranking.db");
    SQLite::Database d(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The kelvara functions used below must be set up on this connection before any query runs.
    ASSERT_TRUE(SearchService::prepareConnection(d));
    d.exec("CREATE VIRTUAL TABLE one USING fts5(body)");
    d.exec("CREATE VIRTUAL TABLE two USING fts5(title, body)");
    const QStringList words = QStringLiteral("the plan planning planned budget review we they then there follow up "
                                             "a i release date Me: Them: x café Zürich naïve").split(u' ');
    // Periods, commas and newlines give the texts sentence ends, one of the cases the comparison
    // must cover.
    const QStringList marks = {QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(" "), QStringLiteral(". "),
                               QStringLiteral(":\n"), QStringLiteral(".\n"), QStringLiteral(", "), QStringLiteral(".")};
    std::mt19937 random(11);
    auto text = [&](int length) {
        QString out;
        for (int w = 0; w < length; ++w) {
            out += words[std::uniform_int_distribution<qsizetype>(0, words.size() - 1)(random)];
            out += marks[std::uniform_int_distribution<qsizetype>(0, marks.size() - 1)(random)];
        }
        return out;
    };
    // Lengths around 32 and 64 test window edges, and 900 tests long bodies. Each length adds
    // three rows to each table, and table two's title has 1 + length % 7 words.
    for (int length : {1, 2, 3, 8, 31, 32, 33, 40, 64, 200, 900}) {
        for (int copy = 0; copy < 3; ++copy) {
            SQLite::Statement one(d, "INSERT INTO one(body) VALUES (?)");
            one.bind(1, text(length).toStdString());
            one.exec();
            SQLite::Statement two(d, "INSERT INTO two(title, body) VALUES (?, ?)");
            bindValues(two, text(1 + length % 7), text(length));
            two.exec();
        }
    }

    using Row = std::tuple<long long, std::string, double>;
    auto rows = [&](const std::string& sql, const std::string& match) {
        SQLite::Statement statement(d, sql);
        statement.bind(1, match);
        std::vector<Row> out;
        while (statement.executeStep())
            out.emplace_back(statement.getColumn(0).getInt64(), statement.getColumn(1).getString(), statement.getColumn(2).getDouble());
        return out;
    };
    // The match set covers plain words, prefixes, the AND-of-pairs form fts5Query makes,
    // "follow.up" which tokenizes as two words, OR chains, a phrase, and a word found nowhere.
    const std::string matches[] = {"the", "plan*", "(\"the\" OR \"the\"*) AND (\"p\" OR \"p\"*)", "\"follow.up\"",
                                   "(\"follow.up\" OR \"follow.up\"*)", "x", "t* AND r*", "date OR release OR we",
                                   "\"then there\"", "absent"};
    // The argument sets vary the column (0, 1, -1), the markers, the ellipsis (including empty)
    // and the window sizes 1, 2, 5, 8, 32, 64 and 0.
    const std::string snippetArguments[] = {"0, '<b>', '</b>', '…', 32", "0, '[', ']', '...', 1", "0, '[', ']', '...', 2",
                                            "0, '[', ']', '', 5", "-1, '<', '>', '~', 8", "1, '', '', '.', 64",
                                            "0, '[', ']', '...', 0"};
    size_t compared = 0;
    for (const char* table : {"one", "two"}) {
        for (const auto& arguments : snippetArguments) {
            // Argument sets whose column starts with 1 or - are compared only on the two-column
            // table.
            if (std::string(table) == "one" && (arguments[0] == '1' || arguments[0] == '-'))
                continue;
            for (const auto& match : matches) {
                SCOPED_TRACE(std::string(table) + " / " + match + " / " + arguments);
                const std::string from = std::string(" FROM ") + table + " WHERE " + table + " MATCH ?";
                // Ordering by score, then rowid, gives tied scores a fixed order, so the rows can
                // be compared pairwise.
                const auto expected = rows("SELECT rowid, snippet(" + std::string(table) + ", " + arguments + "), bm25(" + table +
                                               ")" + from + " ORDER BY bm25(" + table + "), rowid",
                                           match);
                // rank MATCH 'kelvara_bm25()' makes FTS5 use that function for this query's rank
                // column.
                const auto actual = rows("SELECT rowid, kelvara_snippet(" + std::string(table) + ", " + arguments + "), rank" +
                                             from + " AND rank MATCH 'kelvara_bm25()' ORDER BY rank, rowid",
                                         match);
                EXPECT_EQ(actual, expected);
                compared += expected.size();
            }
        }
    }
    // More than 1,000 rows compared shows the cases are not mostly empty.
    EXPECT_GT(compared, 1000u);
}

namespace {

// A library large enough that its search runs many progress steps.
void addManyMeetings(DatabaseQueue& db, int count)
{
    for (int i = 0; i < count; ++i) {
        Meeting m = makeMeeting(QStringLiteral("M%1").arg(i), QDateTime(QDate(2026, 2, 1 + i % 28), QTime(9, 0), QTimeZone::utc()));
        insertMeeting(db, m);
        // Every transcript contains plan and budget, repeated 20 to 24 times, so 120 meetings give
        // more hits than the 50 kept and make the search step long enough to be polled.
        insertTranscript(db, m.id, QStringLiteral("Me: the plan for the budget review, then the release plan. ").repeated(20 + i % 5));
    }
}

int projectCount(DatabaseQueue& db)
{
    return db.read([](SQLite::Database& d) { return d.execAndGet("SELECT COUNT(*) FROM projects").getInt(); });
}

void addProject(SQLite::Database& d, const QString& name)
{
    SQLite::Statement insert(d, "INSERT INTO projects (id, name, created_at) VALUES (?, ?, '2026-01-01 00:00:00.000')");
    bindValues(insert, QUuid::createUuid(), name);
    insert.exec();
}

// Stores 200 folders in one write block, after inside() has run in it; notes a failed write.
void writeProjects(DatabaseQueue& db, const QString& prefix, std::atomic<bool>& failed, const std::function<void()>& inside = {})
{
    // Writes run on another thread, so an exception is turned into the failed flag instead of
    // escaping the thread.
    try {
        db.write([&](SQLite::Database& d) {
            // inside runs within the write block before the inserts, which lets the caller hold
            // the write open.
            if (inside)
                inside();
            for (int i = 0; i < 200; ++i)
                addProject(d, prefix + QString::number(i));
        });
    } catch (...) {
        failed = true;
    }
}

} // namespace

// A stop asked for while the statement runs ends it: nothing comes back, nothing is logged as an
// error, and the connection serves the next search and write as before.
TEST_F(SearchServiceTest, StopEndsTheRunningStatementAndLeavesTheConnectionAsItWas)
{
    addManyMeetings(db(), 120);
    LogCapture log("com.kelvara.SearchService");
    struct Case {
        const char* what;
        int answerTrueFrom; // the poll that first answers true; 0: never
        bool empty;
    };
    // The stop answers true first at poll 1, 2 or 3, or never; only the last case returns the full
    // 50.
    const Case cases[] = {{"before the read", 1, true}, {"inside the read", 2, true}, {"while stepping", 3, true}, {"never", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int polls = 0;
        const auto results = SearchService::shared().search(QStringLiteral("plan"), db(), [&] {
            ++polls;
            return c.answerTrueFrom > 0 && polls >= c.answerTrueFrom;
        });
        EXPECT_EQ(results.empty(), c.empty);
        if (!c.empty) {
            EXPECT_EQ(results.size(), 50u);
        }
        if (c.answerTrueFrom > 0) {
            // search stops polling at the first true, so the poll count equals that poll's number.
            EXPECT_EQ(polls, c.answerTrueFrom); // stopped at the first true, no further step ran
        }
    }
    // A stopped search is not logged as a search error.
    EXPECT_TRUE(log.messages().filter(QStringLiteral("Search error")).isEmpty()) << log.messages().join(u'\n').toStdString();
    // The handler is gone: a long write after a stopped search is not cut short.
    db().write([](SQLite::Database& d) {
        for (int i = 0; i < 500; ++i)
            addProject(d, QStringLiteral("P%1").arg(i));
    });
    EXPECT_EQ(projectCount(db()), 500);
    EXPECT_EQ(SearchService::shared().search(QStringLiteral("budget"), db()).size(), 50u);
}

// Writers share the one connection. A writer waiting while a search is stopped, and a writer
// running when a finished search is asked to stop, both store everything they write.
TEST_F(SearchServiceTest, StoppingASearchNeverDisturbsAWrite)
{
    addManyMeetings(db(), 120);
    std::atomic<bool> writeFailed{false};

    // 1. The search is stepping when the writer arrives; the writer waits for the connection and
    //    the search is then stopped.
    std::thread writer;
    std::promise<void> started;
    int polls = 0;
    const auto results = SearchService::shared().search(QStringLiteral("plan"), db(), [&] {
        // On the third poll the search is stepping and holds the connection. The writer is
        // started, and its start is awaited before answering true, so the writer is heading for
        // the connection while the search still has it.
        if (++polls == 3) { // stepping: the connection is ours
            writer = std::thread([&] {
                started.set_value();
                writeProjects(db(), QStringLiteral("W"), writeFailed);
            });
            started.get_future().wait();
            return true;
        }
        return false;
    });
    // The writer is joined only after search returns; all 200 of its rows must be stored.
    writer.join();
    EXPECT_TRUE(results.empty());
    EXPECT_FALSE(writeFailed);
    EXPECT_EQ(projectCount(db()), 200);

    // 2. A search that has finished is asked to stop while a write runs: the write is untouched.
    std::atomic<bool> stop{false};
    // This search finishes normally because stop is still false, and stop turns true only later.
    EXPECT_EQ(SearchService::shared().search(QStringLiteral("budget"), db(), [&] { return stop.load(); }).size(), 50u);
    HeldBlock writing;
    std::thread second([&] { writeProjects(db(), QStringLiteral("S"), writeFailed, [&] { writing.enterAndWait(); }); });
    // The second writer is now inside its write block; stop turns true while that write is open,
    // then the write is released.
    writing.waitUntilEntered();
    stop = true;
    writing.release();
    second.join();
    EXPECT_FALSE(writeFailed);
    // Both writers stored all 200 rows each, so the stop given to the finished search never
    // reached the second write.
    EXPECT_EQ(projectCount(db()), 400);
}
