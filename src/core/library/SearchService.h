#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace SQLite {
class Database;
}

#include <functional>
#include <vector>

namespace kelvara {

class DatabaseQueue;

// One transcript that matched a search, with the meeting it belongs to.
struct SearchResult {
    QUuid id;         // fresh per result, for the views' lists
    QUuid meetingId;
    QString meetingTitle; // "Untitled" when the meeting has none
    QDateTime meetingDate;
    QString snippet;  // matched tokens wrapped in <b>…</b>, cut text marked with "…"; plain text otherwise
    double rank = 0;  // BM25: smaller is better
};

// Full-text search over every transcript. Stateless; callable from any thread (the read blocks the
// caller, so views call it off the main thread).
class SearchService {
public:
    static SearchService& shared();

    // At most the 50 best-ranked transcripts containing every typed word (as a token or a token
    // prefix). Never throws: an empty query, a query of punctuation only and every database error
    // give an empty list (errors are logged). Never inside another database block.
    std::vector<SearchResult> search(const QString& query, DatabaseQueue& db) const;
    // The same, stopped as soon as stopRequested answers true (it is asked before the read and
    // every few thousand steps of the statement, on the searching thread): a stopped search gives
    // an empty list and logs nothing. Only the search's own statement ends; the connection and
    // every other block on it are untouched.
    std::vector<SearchResult> search(const QString& query, DatabaseQueue& db, const std::function<bool()>& stopRequested) const;

    // Longest query taken: the first kMaximumQueryLength characters, of which the first
    // kMaximumQueryWords words.
    static constexpr qsizetype kMaximumQueryLength = 1000;
    static constexpr int kMaximumQueryWords = 32;

    // The FTS5 expression for typed text (cut to the limits above): each word, stripped of FTS5
    // syntax characters, becomes ("w" OR "w"*), joined with " AND "; empty when no word is left.
    static QString fts5Query(const QString& raw);
    // The ranked statement search runs, with the expression as its one parameter. It calls the
    // functions of SearchRanking.h, so the connection needs prepareConnection first.
    static const char* statement();
    // Registers the statement's functions on the connection (idempotent); false without FTS5.
    static bool prepareConnection(SQLite::Database& connection);
};

} // namespace kelvara
