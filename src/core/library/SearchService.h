#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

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

    // Longest query taken: the first kMaximumQueryLength characters, of which the first
    // kMaximumQueryWords words.
    static constexpr qsizetype kMaximumQueryLength = 1000;
    static constexpr int kMaximumQueryWords = 32;

    // The FTS5 expression for typed text (cut to the limits above): each word, stripped of FTS5
    // syntax characters, becomes ("w" OR "w"*), joined with " AND "; empty when no word is left.
    static QString fts5Query(const QString& raw);
    // The ranked statement search runs, with the expression as its one parameter.
    static const char* statement();
};

} // namespace kelvara
