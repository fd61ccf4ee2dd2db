#include "core/library/SearchService.h"

#include "core/common/AppError.h"
#include "core/common/StoredValues.h"
#include "core/library/SearchRanking.h"
#include "core/store/DatabaseQueue.h"

#include <QLoggingCategory>

#include <algorithm>

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcSearchService, "com.kelvara.SearchService")

namespace kelvara {

namespace {

// FTS5's own syntax characters; a word keeps none of them, so the quoted term it becomes can never
// be closed early or read as an operator. A NUL would end FTS5's reading of the expression inside
// the quotes ("unterminated string"), so it goes too.
bool isRemovedCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'\0':
    case u'"':
    case u'*':
    case u'+':
    case u'-':
    case u'^':
    case u'~':
    case u'(':
    case u')':
    case u':':
    case u'{':
    case u'}':
        return true;
    default:
        return false;
    }
}

// Spaces and tabs, not line breaks.
bool isHorizontalSpace(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimmedHorizontally(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

SearchService& SearchService::shared()
{
    static SearchService service;
    return service;
}

const char* SearchService::statement()
{
    // The index ranks every match on the rank column before anything is joined, so snippets are
    // made only for the 50 rows kept; CROSS JOIN keeps the index as the outer loop. kelvara_bm25
    // and kelvara_snippet give what bm25 and snippet give, in far less time on long transcripts.
    return "    SELECT\n"
           "        t.id         AS transcript_id,\n"
           "        t.meeting_id AS meeting_id,\n"
           "        m.title      AS meeting_title,\n"
           "        m.started_at AS meeting_date,\n"
           "        kelvara_snippet(transcripts_fts, 0, '<b>', '</b>', '\u2026', 32) AS snippet,\n"
           "        transcripts_fts.rank AS rank\n"
           "    FROM transcripts_fts\n"
           "    CROSS JOIN transcripts t ON transcripts_fts.rowid = t.rowid\n"
           "    CROSS JOIN meetings    m ON t.meeting_id = m.id\n"
           "    WHERE transcripts_fts MATCH ? AND transcripts_fts.rank MATCH 'kelvara_bm25()'\n"
           "    ORDER BY transcripts_fts.rank\n"
           "    LIMIT 50";
}

QString SearchService::fts5Query(const QString& raw)
{
    // Cut before anything is built: each term costs the index a pass, and a pasted page of text
    // would hold the one database connection for minutes.
    qsizetype length = std::min(raw.size(), kMaximumQueryLength);
    if (length > 0 && length < raw.size() && raw.at(length - 1).isHighSurrogate())
        --length;
    const QString trimmed = trimmedHorizontally(raw.left(length));
    QStringList terms;
    QString word;
    auto flush = [&] {
        QString cleaned;
        cleaned.reserve(word.size());
        for (QChar c : word) {
            if (!isRemovedCharacter(c))
                cleaned.append(c);
        }
        word.clear();
        if (cleaned.isEmpty() || terms.size() >= kMaximumQueryWords)
            return;
        terms.append(QStringLiteral("(\"%1\" OR \"%1\"*)").arg(cleaned));
    };
    for (QChar c : trimmed) {
        if (isHorizontalSpace(c))
            flush();
        else
            word.append(c);
    }
    flush();
    return terms.join(QStringLiteral(" AND "));
}

bool SearchService::prepareConnection(SQLite::Database& connection)
{
    return ensureSearchRankingFunctions(connection.getHandle());
}

std::vector<SearchResult> SearchService::search(const QString& query, DatabaseQueue& db) const
{
    return search(query, db, {});
}

std::vector<SearchResult> SearchService::search(const QString& query, DatabaseQueue& db,
                                                const std::function<bool()>& stopRequested) const
{
    if (trimmedHorizontally(query).isEmpty())
        return {};
    const QString match = fts5Query(query);
    if (match.isEmpty())
        return {};
    // Set once a stop was asked for: whatever the statement then fails with is the stop.
    bool stopSeen = false;
    std::function<bool()> stopped = [&] { return stopSeen = stopRequested && stopRequested(); };
    // A search overtaken while it waited for the connection never runs.
    if (stopped())
        return {};

    try {
        return db.read([&](SQLite::Database& connection) -> std::vector<SearchResult> {
            if (stopped())
                return {};
            if (!prepareConnection(connection))
                throw std::runtime_error("the database has no full-text search");
            // The handler lives only while this block holds the connection, so it ends this
            // statement and nothing else (sqlite3_interrupt from another thread could land on
            // whatever block runs next). Most of a search runs inside FTS5's own nested statement,
            // whose steps count too.
            struct StopHandler {
                sqlite3* handle;
                ~StopHandler() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
            } handler{connection.getHandle()};
            if (stopRequested) {
                sqlite3_progress_handler(handler.handle, 1000,
                                         [](void* stop) { return (*static_cast<std::function<bool()>*>(stop))() ? 1 : 0; }, &stopped);
            }
            SQLite::Statement query(connection, SearchService::statement());
            query.bind(1, match.toStdString());
            std::vector<SearchResult> results;
            while (query.executeStep()) {
                const SQLite::Column meetingColumn = query.getColumn("meeting_id");
                const SQLite::Column dateColumn = query.getColumn("meeting_date");
                if (meetingColumn.isNull() || dateColumn.isNull())
                    continue;
                const auto meetingId = uuidFromBlob(
                    QByteArray(static_cast<const char*>(meetingColumn.getBlob()), meetingColumn.getBytes()));
                const auto date = timeFromText(QString::fromStdString(dateColumn.getString()));
                // A row that does not decode is as unusable as one without the value.
                if (!meetingId || !date)
                    continue;

                SearchResult result;
                result.id = QUuid::createUuid();
                result.meetingId = *meetingId;
                const SQLite::Column title = query.getColumn("meeting_title");
                result.meetingTitle =
                    title.isNull() ? QStringLiteral("Untitled") : QString::fromStdString(title.getString());
                result.meetingDate = *date;
                const SQLite::Column snippet = query.getColumn("snippet");
                result.snippet = snippet.isNull() ? QString() : QString::fromStdString(snippet.getString());
                const SQLite::Column rank = query.getColumn("rank");
                result.rank = rank.isNull() ? 0.0 : rank.getDouble();
                results.push_back(std::move(result));
            }
            return results;
        });
    } catch (const std::exception& error) {
        if (stopSeen) {
            qCDebug(lcSearchService, "Search stopped: a newer one replaced it");
            return {};
        }
        qCCritical(lcSearchService, "Search error: %s", qUtf8Printable(errorDescription(error)));
        return {};
    }
}

} // namespace kelvara
