#pragma once

struct sqlite3;

namespace kelvara {

// FTS5 functions for the transcript search, registered on a connection by
// ensureSearchRankingFunctions:
//
//   kelvara_bm25()  the rank: the same value as FTS5's bm25() with no weights, bit for bit, but the
//                   hits of a row are counted per phrase from its position list instead of through
//                   the row's merged instance list (that list costs far more than the count on
//                   long transcripts).
//   kelvara_snippet(table, column, open, close, ellipsis, tokens)
//                   the same text as FTS5's snippet() with the same arguments, but each candidate
//                   window is scored over the hits inside it only, not over every hit of the row:
//                   FTS5's own walk is quadratic in the hits, which on a half-hour transcript and a
//                   common word is most of a search. For tables with FTS5's default tokenizer
//                   (unicode61, as the transcript index has), whose rule for plain ASCII text it
//                   applies itself.
//
// Idempotent and thread-safe; a connection keeps them until it closes. Returns false (and
// registers nothing) when the connection has no FTS5.
bool ensureSearchRankingFunctions(sqlite3* db);

} // namespace kelvara
