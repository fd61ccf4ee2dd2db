// Full-text search over a large meeting library: builds a database of meetings with half-hour
// transcripts and segments through the real migrations, then times FTS5 queries of four kinds.
//
//   search_bench [--meetings N] [--words N] [--queries N] [--seed N] [--keep DIR | --library DIR]
//
// --keep DIR leaves the library in DIR; --library DIR queries a library kept earlier with the same
// --meetings, --words and --seed instead of building one (the text is made again, not stored).
// Prints the build time, the file size and p50/p95 query times, then SearchService.search against
// its targets, and exits non-zero (printing no figure) when a run failed. The query part takes any runner
// (a function from a query to its number of hits), so another search path can be timed beside
// the plain SQL ones with the same queries: add a SearchRunner and one printTimings line in main().

#include "core/library/SearchService.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Segment.h"
#include "core/store/Transcript.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kelvara;
using Steady = std::chrono::steady_clock;

namespace {

struct Options {
    int meetings = 10000;
    int words = 4500;
    int queries = 200;
    unsigned seed = 20240601;
    QString keepDir;
    QString libraryDir;
};

// Frequent words of spoken English, most frequent first; the draw below is Zipf-like over this
// list followed by the generated vocabulary.
const char* const kCommonWords[] = {
    "the", "i", "you", "and", "to", "a", "it", "that", "of", "we", "is", "in", "so", "this", "know", "yeah", "like",
    "just", "think", "be", "have", "do", "what", "they", "on", "for", "not", "but", "can", "was", "right", "with",
    "are", "there", "if", "about", "me", "get", "go", "okay", "all", "one", "at", "our", "going", "would", "well",
    "some", "more", "out", "really", "people", "then", "thing", "how", "time", "want", "need", "here", "or", "from",
    "now", "see", "mean", "because", "make", "up", "when", "good", "work", "said", "also", "could", "them", "which",
    "way", "sure", "yes", "actually", "maybe", "team", "next", "week", "kind", "lot", "say", "those", "things",
    "look", "should", "where", "back", "into", "other", "data", "still", "first", "take", "very", "much", "two",
    "any", "new", "let", "product", "customer", "project", "meeting", "question", "different", "point", "call",
    "today", "already", "start", "because", "plan", "help", "part", "last", "little", "these", "year", "something",
    "probably", "idea", "pretty", "everyone", "feel", "talk", "their", "him", "her", "process", "release", "budget",
    "feature", "design", "review", "update", "issue", "deadline", "quarter", "number", "problem", "change", "sales",
    "market", "price", "client", "contract", "schedule", "report", "launch", "build", "test", "deploy", "server",
    "database", "search", "engineer", "manager", "hiring", "roadmap", "forecast", "revenue", "growth", "support",
    "ticket", "bug", "fix", "version", "mobile", "web", "user", "account", "billing", "invoice", "payment", "legal",
    "security", "privacy", "compliance", "audit", "vendor", "partner", "office", "remote", "travel", "conference",
    "training", "onboarding", "feedback", "survey", "metric", "dashboard", "goal", "target", "priority", "risk",
    "dependency", "estimate", "sprint", "backlog", "story", "epic", "demo", "prototype", "research", "interview",
    "candidate", "offer", "salary", "benefit", "policy", "strategy", "vision", "mission", "culture", "value",
    "quality", "performance", "latency", "memory", "storage", "network", "cloud", "migration", "integration",
    "workflow", "automation", "script", "pipeline", "monitoring", "alert", "incident", "outage", "postmortem",
    "timeline", "milestone", "scope", "requirement", "document", "proposal", "agreement",
    "approval", "decision", "action", "owner", "follow", "agenda", "minutes", "summary", "notes", "slide",
    "presentation", "chart", "spreadsheet", "email", "message", "channel", "thread", "comment", "draft", "final",
    "morning", "afternoon", "tomorrow", "yesterday", "monday", "tuesday", "wednesday", "thursday", "friday",
    "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november",
    "december", "approximately", "definitely", "honestly", "basically", "exactly", "absolutely", "certainly",
};

// Pronounceable made-up words, the same for every run with the same seed.
std::vector<std::string> makeWords(std::mt19937& random, int count, int syllables)
{
    static const char* const onsets[] = {"b", "d", "f", "g", "k", "l", "m", "n", "p", "r", "s", "t", "v", "z", "br",
        "cl", "dr", "gr", "pl", "st", "tr", "sh", "ch", "th"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ai", "ou", "ea", "io"};
    static const char* const codas[] = {"", "", "n", "r", "s", "l", "x", "m", "k"};
    std::uniform_int_distribution<size_t> onset(0, std::size(onsets) - 1), vowel(0, std::size(vowels) - 1),
        coda(0, std::size(codas) - 1);
    std::vector<std::string> words;
    words.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        std::string word;
        for (int s = 0; s < syllables; ++s)
            word += std::string(onsets[onset(random)]) + vowels[vowel(random)] + codas[coda(random)];
        words.push_back(word);
    }
    return words;
}

struct Vocabulary {
    std::vector<std::string> ranked;        // Zipf-drawn
    std::vector<std::string> rare;          // a few per transcript, uniformly
    std::discrete_distribution<size_t> zipf;
};

Vocabulary makeVocabulary(std::mt19937& random)
{
    Vocabulary v;
    for (const char* w : kCommonWords)
        v.ranked.emplace_back(w);
    for (auto& w : makeWords(random, 6000, 2))
        v.ranked.push_back(std::move(w));
    v.rare = makeWords(random, 20000, 4);
    std::vector<double> weights;
    for (size_t rank = 1; rank <= v.ranked.size(); ++rank)
        weights.push_back(1.0 / double(rank));
    v.zipf = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    return v;
}

struct Talk {
    std::string fullText;
    struct Piece {
        std::string text;
        qint64 startMs;
        qint64 endMs;
        const char* speaker;
    };
    std::vector<Piece> pieces;
};

// About words of talk as segments of 6 to 24 words, two speakers taking turns, at 2.5 words a second,
// with the text laid out as transcription stores it.
Talk makeTalk(std::mt19937& random, Vocabulary& v, int words)
{
    std::uniform_int_distribution<int> segmentLength(6, 24), coin(0, 2), rareSlot(0, words - 1);
    std::uniform_int_distribution<size_t> rarePick(0, v.rare.size() - 1);
    std::vector<int> rareAt{rareSlot(random), rareSlot(random), rareSlot(random)};
    Talk talk;
    const char* speaker = "Me";
    const char* previous = nullptr;
    int written = 0;
    qint64 clockMs = 0;
    while (written < words) {
        const int n = std::min(segmentLength(random), words - written);
        std::string text;
        for (int i = 0; i < n; ++i) {
            if (i)
                text += ' ';
            const bool rare = std::find(rareAt.begin(), rareAt.end(), written + i) != rareAt.end();
            text += rare ? v.rare[rarePick(random)] : v.ranked[v.zipf(random)];
        }
        const qint64 duration = qint64(n) * 400;
        if (!talk.fullText.empty())
            talk.fullText += '\n';
        if (speaker != previous)
            talk.fullText += std::string(speaker) + ": ";
        talk.fullText += text;
        talk.pieces.push_back({std::move(text), clockMs, clockMs + duration, speaker});
        previous = speaker;
        clockMs += duration + 300;
        written += n;
        if (coin(random) == 0)
            speaker = (speaker[0] == 'M') ? "Them" : "Me";
    }
    return talk;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

double buildLibrary(DatabaseQueue& queue, const Options& options, Vocabulary& vocabulary, std::mt19937& random,
    std::vector<std::string>& samplePhrases, std::string& sampleText, bool store)
{
    const QDateTime origin(QDate(2024, 1, 1), QTime(9, 0), QTimeZone::utc());
    Steady::duration storing{};
    constexpr int kPerTransaction = 100;
    for (int first = 0; first < options.meetings; first += kPerTransaction) {
        // Generated outside the write block: the timing is of storing, not of making up text.
        std::vector<Talk> talks;
        for (int i = first; i < std::min(first + kPerTransaction, options.meetings); ++i)
            talks.push_back(makeTalk(random, vocabulary, options.words));
        for (const Talk& talk : talks) {
            if (sampleText.size() < (1u << 20) + 4096)
                sampleText += talk.fullText + '\n';
            if (samplePhrases.size() < 400 && talk.pieces.size() > 10) {
                const auto& piece = talk.pieces[5].text;
                const auto space = piece.find(' ');
                const auto second = piece.find(' ', space + 1);
                samplePhrases.push_back(piece.substr(0, second));
            }
        }
        if (!store)
            continue;
        const auto start = Steady::now();
        queue.write([&](SQLite::Database& db) {
            SQLite::Statement meetingInsert(db, Records::insertSql<Meeting>());
            SQLite::Statement transcriptInsert(db, Records::insertSql<Transcript>());
            SQLite::Statement segmentInsert(db, Records::insertSql<Segment>());
            for (size_t k = 0; k < talks.size(); ++k) {
                const int index = first + int(k);
                const QDateTime started = origin.addSecs(qint64(index) * 3 * 3600);
                Meeting meeting{.id = QUuid::createUuid(), .title = QStringLiteral("Meeting %1").arg(index),
                    .startedAt = started, .endedAt = started.addSecs(1800), .durationSeconds = 1800,
                    .audioDirectory = QStringLiteral("/audio/%1").arg(index), .status = MeetingStatus::complete,
                    .createdAt = started, .updatedAt = started.addSecs(1900)};
                RowWriter mw(meetingInsert);
                meeting.write(mw);
                meetingInsert.exec();
                meetingInsert.reset();

                Transcript transcript{QUuid::createUuid(), meeting.id, q(talks[k].fullText),
                    QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"), std::nullopt, started.addSecs(1900)};
                RowWriter tw(transcriptInsert);
                transcript.write(tw);
                transcriptInsert.exec();
                transcriptInsert.reset();

                for (const auto& piece : talks[k].pieces) {
                    Segment segment{QUuid::createUuid(), transcript.id, q(piece.text), piece.startMs, piece.endMs,
                        QString::fromLatin1(piece.speaker)};
                    RowWriter sw(segmentInsert);
                    segment.write(sw);
                    segmentInsert.exec();
                    segmentInsert.reset();
                }
            }
        });
        storing += Steady::now() - start;
        if ((first / kPerTransaction) % 10 == 9)
            std::fprintf(stderr, "  %d meetings stored\n", first + kPerTransaction);
    }
    return std::chrono::duration<double>(storing).count();
}

} // namespace

// ---- The query part: the same cases for every search path. ----

struct QueryCase {
    std::string kind;  // "common", "rare", "phrase", "prefix"
    std::string match; // an FTS5 MATCH expression
    std::string typed; // what a user types into the search field for the same thing
};

// Returns the number of hits of one query.
using SearchRunner = std::function<size_t(const QueryCase&)>;

struct Timings {
    std::map<std::string, std::vector<double>> msByKind;
    std::vector<double> all;
    size_t hits = 0;
};

std::vector<QueryCase> makeQueries(int count, const Vocabulary& v, const std::vector<std::string>& phrases, std::mt19937& random)
{
    std::uniform_int_distribution<size_t> common(3, 120), rare(0, v.rare.size() - 1),
        phrase(0, phrases.empty() ? 0 : phrases.size() - 1), mid(150, 1500);
    std::vector<QueryCase> queries;
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0: {
            const std::string word = v.ranked[common(random)];
            queries.push_back({"common", word, word});
            break;
        }
        case 1: {
            const std::string word = v.rare[rare(random)];
            queries.push_back({"rare", word, word});
            break;
        }
        case 2: {
            const std::string words = phrases[phrase(random)];
            queries.push_back({"phrase", "\"" + words + "\"", words});
            break;
        }
        default: {
            const std::string stem = v.ranked[mid(random)].substr(0, 3);
            queries.push_back({"prefix", stem + "*", stem});
            break;
        }
        }
    }
    return queries;
}

Timings runQueries(const std::vector<QueryCase>& queries, const SearchRunner& run)
{
    Timings t;
    for (const auto& query : queries) {
        const auto start = Steady::now();
        t.hits += run(query);
        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        t.msByKind[query.kind].push_back(ms);
        t.all.push_back(ms);
    }
    return t;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// The figures, printed only once the whole run has succeeded.
std::string report;
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    report += line;
}

// What a row of a kind really runs: the plain SQL runners take the MATCH expression as it stands,
// the service turns every typed word into ("w" OR "w"*) and joins them with AND.
enum class Runs { sqlMatch, serviceQuery };
const char* kindLabel(const std::string& kind, Runs runs)
{
    const bool sql = runs == Runs::sqlMatch;
    if (kind == "common")
        return sql ? "common word, as a token" : "common word, as token or prefix";
    if (kind == "rare")
        return sql ? "rare word, as a token" : "rare word, as token or prefix";
    if (kind == "phrase")
        return sql ? "two words, as a phrase" : "two words, each as token or prefix, AND";
    if (kind == "prefix")
        return sql ? "3-letter stem, as a prefix" : "3-letter stem, as token or prefix";
    return kind.c_str();
}

void printTimings(const char* label, const Timings& t, Runs runs)
{
    say("%s: %zu queries, %zu hits, p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", label, t.all.size(), t.hits,
        percentile(t.all, 0.5), percentile(t.all, 0.95), percentile(t.all, 1.0));
    for (const auto& [kind, values] : t.msByKind)
        say("  %-40s p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", kindLabel(kind, runs), percentile(values, 0.5),
            percentile(values, 0.95), percentile(values, 1.0));
}

// The plain SQL search: matches joined to their meetings, best bm25 first, 50 at most.
SearchRunner sqlRunner(DatabaseQueue& queue)
{
    return [&queue](const QueryCase& query) {
        return queue.read([&](SQLite::Database& db) {
            SQLite::Statement statement(db,
                "SELECT m.id, m.title, m.started_at, bm25(transcripts_fts) AS score "
                "FROM transcripts_fts "
                "JOIN transcripts t ON t.rowid = transcripts_fts.rowid "
                "JOIN meetings m ON m.id = t.meeting_id "
                "WHERE transcripts_fts MATCH ? ORDER BY score LIMIT 50");
            bindValues(statement, query.match);
            size_t rows = 0;
            while (statement.executeStep())
                ++rows;
            return rows;
        });
    };
}

// The same search with the 50 best matches picked inside the index before the join, so only they are
// looked up in transcripts and meetings.
SearchRunner sqlRankFirstRunner(DatabaseQueue& queue)
{
    return [&queue](const QueryCase& query) {
        return queue.read([&](SQLite::Database& db) {
            SQLite::Statement statement(db,
                "SELECT m.id, m.title, m.started_at, f.score "
                "FROM (SELECT rowid, bm25(transcripts_fts) AS score FROM transcripts_fts "
                "      WHERE transcripts_fts MATCH ? ORDER BY score LIMIT 50) f "
                "JOIN transcripts t ON t.rowid = f.rowid "
                "JOIN meetings m ON m.id = t.meeting_id "
                "ORDER BY f.score");
            bindValues(statement, query.match);
            size_t rows = 0;
            while (statement.executeStep())
                ++rows;
            return rows;
        });
    };
}

// The search service's own statement and query, run bare: rows are stepped and nothing is read.
SearchRunner serviceStatementRunner(DatabaseQueue& queue)
{
    return [&queue](const QueryCase& query) {
        const std::string match = SearchService::fts5Query(QString::fromStdString(query.typed)).toStdString();
        return queue.read([&](SQLite::Database& db) {
            SearchService::prepareConnection(db);
            SQLite::Statement statement(db, SearchService::statement());
            bindValues(statement, match);
            size_t rows = 0;
            while (statement.executeStep())
                ++rows;
            return rows;
        });
    };
}

// The same through SearchService: query cleaning, the read, and the results with their snippets.
SearchRunner searchServiceRunner(DatabaseQueue& queue)
{
    return [&queue](const QueryCase& query) {
        return SearchService::shared().search(QString::fromStdString(query.typed), queue).size();
    };
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

int fail(const char* why)
{
    std::fprintf(stderr, "search_bench: run failed: %s\n", why);
    return 1;
}

// Median time of SearchService.search over a query pasted whole, and its hits.
std::pair<double, size_t> timeLongQuery(const QString& typed, DatabaseQueue& queue)
{
    std::vector<double> ms;
    size_t hits = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Steady::now();
        hits = SearchService::shared().search(typed, queue).size();
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    return {percentile(ms, 0.5), hits};
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& name = args[i];
        const QString& value = args[i + 1];
        if (name == QLatin1String("--meetings"))
            options.meetings = value.toInt();
        else if (name == QLatin1String("--words"))
            options.words = value.toInt();
        else if (name == QLatin1String("--queries"))
            options.queries = value.toInt();
        else if (name == QLatin1String("--seed"))
            options.seed = value.toUInt();
        else if (name == QLatin1String("--keep"))
            options.keepDir = value;
        else if (name == QLatin1String("--library"))
            options.libraryDir = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(name));
            return 2;
        }
    }
    if (options.meetings < 1 || options.words < 30 || options.queries < 1) {
        std::fprintf(stderr, "--meetings, --words and --queries must be positive (--words at least 30)\n");
        return 2;
    }
    if (!options.keepDir.isEmpty() && !options.libraryDir.isEmpty()) {
        std::fprintf(stderr, "--keep and --library exclude each other\n");
        return 2;
    }

    QTemporaryDir temp;
    const bool reuse = !options.libraryDir.isEmpty();
    const QString folder = reuse ? options.libraryDir : options.keepDir.isEmpty() ? temp.path() : options.keepDir;
    QDir().mkpath(folder);
    const bool exists = QFileInfo::exists(folder + QStringLiteral("/kelvara.db"));
    if (exists != reuse) {
        std::fprintf(stderr, reuse ? "%s holds no kelvara.db\n" : "%s already holds a kelvara.db\n", qPrintable(folder));
        return 2;
    }
    DatabaseManager manager(folder);
    manager.initializeDatabase();
    const auto queue = manager.database();

    std::mt19937 random(options.seed);
    Vocabulary vocabulary = makeVocabulary(random);
    std::vector<std::string> phrases;
    std::string sampleText;
    say("search_bench: %d meetings x %d words, seed %u\n", options.meetings, options.words, options.seed);
    const double buildSeconds = buildLibrary(*queue, options, vocabulary, random, phrases, sampleText, !reuse);
    const qint64 bytes = QFileInfo(manager.databasePath()).size();
    if (reuse)
        say("library: %s, file %.1f MiB\n", qPrintable(manager.databasePath()), double(bytes) / (1024.0 * 1024.0));
    else
        say("build: %.1f s, file %.1f MiB\n", buildSeconds, double(bytes) / (1024.0 * 1024.0));
    if (phrases.empty())
        return fail("no phrases to search for (too few words per meeting)");

    const auto queries = makeQueries(options.queries, vocabulary, phrases, random);
    const Timings joinFirst = runQueries(queries, sqlRunner(*queue));
    const Timings rankFirst = runQueries(queries, sqlRankFirstRunner(*queue));
    if (joinFirst.hits == 0 || joinFirst.hits != rankFirst.hits)
        return fail("the plain SQL searches found nothing, or not the same");
    printTimings("fts5 sql, join then rank", joinFirst, Runs::sqlMatch);
    printTimings("fts5 sql, rank then join", rankFirst, Runs::sqlMatch);

    // The service against its own statement run bare, alternating query by query (three rounds),
    // so that caches and machine noise weigh on both alike.
    Timings bare, service;
    const auto bareRunner = serviceStatementRunner(*queue);
    const auto serviceRunner = searchServiceRunner(*queue);
    for (int round = 0; round < 3; ++round) {
        for (const auto& query : queries) {
            for (auto [into, run] : {std::pair<Timings*, const SearchRunner*>{&bare, &bareRunner}, {&service, &serviceRunner}}) {
                const auto start = Steady::now();
                into->hits += (*run)(query);
                const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
                into->msByKind[query.kind].push_back(ms);
                into->all.push_back(ms);
            }
        }
    }
    // The service drops only rows without a meeting or a date, and the library has none.
    if (service.hits == 0 || service.hits != bare.hits)
        return fail("SearchService.search found nothing, or not what its statement found");
    printTimings("search statement, bare", bare, Runs::serviceQuery);
    printTimings("SearchService.search", service, Runs::serviceQuery);
    say("SearchService / bare statement: mean %.3f, p50 %.3f, p95 %.3f (target <= 1.10)\n",
        mean(service.all) / std::max(mean(bare.all), 1e-9),
        percentile(service.all, 0.5) / std::max(percentile(bare.all, 0.5), 1e-9),
        percentile(service.all, 0.95) / std::max(percentile(bare.all, 0.95), 1e-9));
    const double p50 = percentile(service.all, 0.5);
    const double p95 = percentile(service.all, 0.95);
    say("SearchService.search: p50 %.2f ms, p95 %.2f ms (target <= 100 on 10,000 meetings: %s)\n", p50, p95,
        p95 <= 100 ? "met" : "NOT met");

    // A pasted transcript: it starts with a stored meeting's words, so it must find that meeting.
    for (const auto& [label, size] : {std::pair{"10 kB", 10 * 1024}, std::pair{"1 MiB", 1024 * 1024}}) {
        const QString typed = QString::fromStdString(sampleText.substr(0, size_t(size)));
        const auto [ms, hits] = timeLongQuery(typed, *queue);
        if (hits == 0)
            return fail("a long query found no meeting");
        say("SearchService.search, %s query: %.2f ms, %zu hits (target < 50: %s)\n", label, ms, hits,
            ms < 50 ? "met" : "NOT met");
    }
    if (!options.keepDir.isEmpty())
        say("kept %s\n", qPrintable(manager.databasePath()));
    std::fputs(report.c_str(), stdout);
    return 0;
}
