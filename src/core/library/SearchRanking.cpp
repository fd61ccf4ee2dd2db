/*
 * Adds two FTS5 auxiliary functions to a SQLite connection: kelvara_bm25, a BM25 score negated so
 * that ascending order puts the best row first, and kelvara_snippet, which picks the window of
 * tokens holding the most distinct query phrases, favouring one that begins a sentence, and wraps
 * each run of hits in the caller's markers. The rank computes its per-query statistics once and
 * keeps them in the FTS5 auxdata slot for later rows. The snippet tokenizes the chosen columns
 * itself to map hit positions back to bytes. ensureSearchRankingFunctions registers both once per
 * connection, tracked in a set guarded by a mutex.
 */
#include "core/library/SearchRanking.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kelvara {

namespace {

// Connections that hold the functions; a connection leaves the set when it closes (FTS5 then
// destroys its functions), so a new connection at a reused address registers again.
std::recursive_mutex registryMutex;
std::set<sqlite3*> registered;

// Destructor of kelvara_bm25, whose user data is the connection itself; dropping the entry lets
// ensureSearchRankingFunctions register on that address again.
void forgetConnection(void* db)
{
    std::lock_guard lock(registryMutex);
    registered.erase(static_cast<sqlite3*>(db));
}

// Obtains the connection's fts5_api the way FTS5 offers it to SQL: fts5() writes its pointer into
// api through the bound pointer typed "fts5_api_ptr". A failed prepare or step leaves null, which
// the caller reports as failure.
fts5_api* fts5Of(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    return api;
}

// ---- Rank ----

struct RankData {
    // Tokens per row over all columns (xColumnTotalSize with -1); the same for every row of the
    // query.
    double averageLength = 0;
    std::vector<double> idf;
    // Per-row scratch that rankFunction refills on each call; kept here only so that no row
    // allocates.
    std::vector<double> frequency;
};

// xQueryPhrase callback, run once for each row that holds the phrase, so the counter ends as that
// row count.
int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// Builds the statistics on the first row of a query and returns the same object for every later
// row through auxdata slot 0.
int rankData(const Fts5ExtensionApi* api, Fts5Context* fts, RankData** out)
{
    auto* data = static_cast<RankData*>(api->xGetAuxdata(fts, 0));
    if (data) {
        *out = data;
        return SQLITE_OK;
    }
    auto fresh = std::make_unique<RankData>();
    const int phrases = api->xPhraseCount(fts);
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &tokens);
    if (rc != SQLITE_OK)
        return rc;
    fresh->averageLength = double(tokens) / double(rows);
    fresh->idf.resize(size_t(phrases));
    fresh->frequency.resize(size_t(phrases));
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        rc = api->xQueryPhrase(fts, i, &hits, countRow);
        if (rc != SQLITE_OK)
            return rc;
        // Written as FTS5 writes it, so that the value is the same double.
        double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
        // For 100 rows and a phrase in 10 of them, idf = log(90.5 / 10.5) ≈ 2.15; a phrase in half
        // the rows or more gives idf <= 0, raised to 1e-6 so that it still adds a little.
        if (idf <= 0.0)
            idf = 1e-6;
        fresh->idf[size_t(i)] = idf;
    }
    // From here FTS5 owns the object and deletes it through the lambda when it discards the
    // auxdata.
    rc = api->xSetAuxdata(fts, fresh.get(), [](void* p) { delete static_cast<RankData*>(p); });
    if (rc != SQLITE_OK)
        return rc; // FTS5 has already freed it
    *out = fresh.release();
    return SQLITE_OK;
}

// BM25 of the current row with the usual k1 and b; nVal optional arguments give per-column
// weights, and a column without one weighs 1.
void rankFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int nVal, sqlite3_value** values)
{
    const double k1 = 1.2;
    const double b = 0.75;
    RankData* data = nullptr;
    int rc = rankData(api, fts, &data);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const int phrases = int(data->idf.size());
    // One column and no weights: every hit counts 1, and the hits are the varints of the phrase's
    // position list (a column change would add a marker, and one column has none). Counting their
    // last bytes is many times faster than stepping through them one call at a time.
    const bool countBytes = nVal == 0 && api->xColumnCount(fts) == 1;
    for (int i = 0; i < phrases; ++i) {
        double frequency = 0;
        Fts5PhraseIter iterator;
        int column = 0;
        int offset = 0;
        rc = api->xPhraseFirst(fts, i, &iterator, &column, &offset);
        if (rc == SQLITE_OK && countBytes && column >= 0) {
            // hits starts at 1 for the hit xPhraseFirst has already returned; every byte with its
            // top bit clear ends one more varint. Setting column to -1 then skips the generic
            // loop.
            sqlite3_int64 hits = 1;
            for (const unsigned char* p = iterator.a; p < iterator.b; ++p)
                hits += (*p & 0x80) == 0;
            frequency = double(hits);
            column = -1;
        }
        for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iterator, &column, &offset))
            frequency += nVal > column ? sqlite3_value_double(values[column]) : 1.0;
        if (rc != SQLITE_OK) {
            sqlite3_result_error_code(context, rc);
            return;
        }
        data->frequency[size_t(i)] = frequency;
    }
    int rowTokens = 0;
    // Tokens of this row over all columns, the D of the formula.
    rc = api->xColumnSize(fts, -1, &rowTokens);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    const double D = double(rowTokens);
    double score = 0.0;
    for (int i = 0; i < phrases; ++i) {
        const double f = data->frequency[size_t(i)];
        // Example: idf 2.15, f 2, D 50, average 100 gives 2.15 × 4.4 / (2 + 1.2 × 0.625) = 2.15 ×
        // 4.4 / 2.75 ≈ 3.44.
        score += data->idf[size_t(i)] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / data->averageLength)));
    }
    // Negated so that a better match is smaller and ascending ORDER BY lists it first.
    sqlite3_result_double(context, -1.0 * score);
}

// ---- Snippet ----

struct Hit {
    // One phrase instance from xInst; offset is the token position of its first token within the
    // column.
    int phrase;
    int column;
    int offset;
};

struct Token {
    // Byte range [start, end) of a token in the column text; its index in ColumnText::tokens is
    // its token position.
    int start;
    int end;
};

struct ColumnText {
    const char* text = nullptr;
    int bytes = 0;
    std::vector<Token> tokens;
    std::vector<int> sentenceStarts; // token numbers that begin a sentence
};

// Tokenizer callback. Colocated tokens share the previous position, so skipping them keeps each
// token's index equal to the position the hits use.
int collectToken(void* context, int flags, const char*, int, int start, int end)
{
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    auto* column = static_cast<ColumnText*>(context);
    const int position = int(column->tokens.size());
    if (position == 0) {
        column->sentenceStarts.push_back(0);
    } else {
        // A token after white space that follows a full stop or a colon starts a sentence.
        int i = start - 1;
        char c = 0;
        for (; i >= 0; --i) {
            c = column->text[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
        }
        // At least one white-space byte must be skipped: in "end. Next" the token Next starts a
        // sentence, in "3.5" the token 5 does not, since i still equals start - 1.
        if (i != start - 1 && (c == '.' || c == ':'))
            column->sentenceStarts.push_back(position);
    }
    column->tokens.push_back({start, end});
    return SQLITE_OK;
}

// The index's tokenizer (unicode61) splits plain ASCII text into runs of letters and digits;
// finding those runs here is several times faster than the tokenizer, which also folds every
// token. Any other text goes through the tokenizer itself.
bool splitAscii(ColumnText& column)
{
    const auto* text = reinterpret_cast<const unsigned char*>(column.text);
    const int n = column.bytes;
    for (int i = 0; i < n; ++i) {
        // A single non-ASCII byte sends the whole column to the real tokenizer before any token is
        // collected, so no token is collected twice.
        if (text[i] >= 0x80)
            return false;
    }
    auto isTokenChar = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // For "Hi, there" this collects the byte ranges [0,2) and [4,9).
    int i = 0;
    while (i < n) {
        while (i < n && !isTokenChar(text[i]))
            ++i;
        if (i >= n)
            break;
        const int start = i;
        while (i < n && isTokenChar(text[i]))
            ++i;
        collectToken(&column, 0, nullptr, 0, start, i);
    }
    return true;
}

// Fills column's tokens through splitAscii when allowed and the text is ASCII, else through the
// table's tokenizer; a null text yields no tokens and no error.
int readColumn(const Fts5ExtensionApi* api, Fts5Context* fts, int index, ColumnText& column, bool unicode61)
{
    int rc = api->xColumnText(fts, index, &column.text, &column.bytes);
    if (rc == SQLITE_OK && column.text && !(unicode61 && splitAscii(column)))
        rc = api->xTokenize(fts, column.text, column.bytes, &column, collectToken);
    return rc;
}

class SnippetMaker {
public:
    // unicode61: the table splits text with FTS5's default tokenizer, so plain ASCII may be split here.
    SnippetMaker(const Fts5ExtensionApi* api, Fts5Context* fts, bool unicode61) : api_(api), fts_(fts), unicode61_(unicode61) {}

    // Reads every phrase instance of the row and each phrase's token count; score's binary search
    // needs hits_ sorted by column, then offset.
    int load()
    {
        int count = 0;
        int rc = api_->xInstCount(fts_, &count);
        hits_.reserve(size_t(std::max(count, 0)));
        for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
            Hit hit{};
            rc = api_->xInst(fts_, i, &hit.phrase, &hit.column, &hit.offset);
            hits_.push_back(hit);
        }
        const int phrases = api_->xPhraseCount(fts_);
        for (int p = 0; p < phrases; ++p)
            phraseSize_.push_back(api_->xPhraseSize(fts_, p));
        seen_.assign(size_t(phrases), 0);
        return rc;
    }

    // Score of the tokens [position, position + tokens) of a column: 1000 for the first hit of each
    // phrase, 1 for every further hit; with the start moved so that the hits sit in the middle.
    int score(int column, int position, int tokens, int documentTokens, int* adjusted)
    {
        const sqlite3_int64 end = sqlite3_int64(position) + tokens;
        auto first = std::lower_bound(hits_.begin(), hits_.end(), std::pair{column, position}, [](const Hit& h, std::pair<int, int> key) {
            return h.column < key.first || (h.column == key.first && h.offset < key.second);
        });
        std::fill(seen_.begin(), seen_.end(), 0);
        int total = 0;
        int firstOffset = -1;
        int last = 0;
        for (auto it = first; it != hits_.end() && it->column == column && it->offset < end; ++it) {
            total += seen_[size_t(it->phrase)] ? 1 : 1000;
            seen_[size_t(it->phrase)] = 1;
            if (firstOffset < 0)
                firstOffset = it->offset;
            last = it->offset + phraseSize_[size_t(it->phrase)];
        }
        if (adjusted) {
            // Example: tokens 10, hits at 20 (one token) and 24 (two tokens) give last 26 and
            // start 20 - (10 - 6) / 2 = 18, so tokens 18 to 27 hold both; in a column of 25 tokens
            // the start drops to 15.
            sqlite3_int64 start = firstOffset - (tokens - (last - firstOffset)) / 2;
            if (start + tokens > documentTokens)
                start = documentTokens - tokens;
            if (start < 0)
                start = 0;
            *adjusted = int(start);
        }
        return total;
    }

    // out stays empty (not set) when the chosen column has no text.
    int make(int requestedColumn, const std::string& open, const std::string& close, const std::string& ellipsis, int tokens,
             std::optional<std::string>& out)
    {
        const int columns = api_->xColumnCount(fts_);
        // requestedColumn -1 searches every column; when no hit scores, the snippet starts at
        // token 0 of the requested column or column 0.
        int bestColumn = requestedColumn >= 0 ? requestedColumn : 0;
        int bestStart = 0;
        int bestScore = 0;
        int columnSize = 0;
        std::vector<ColumnText> texts(size_t(std::max(columns, 0)));
        std::vector<bool> read(texts.size(), false);
        int rc = SQLITE_OK;
        for (int c = 0; c < columns && rc == SQLITE_OK; ++c) {
            if (requestedColumn >= 0 && requestedColumn != c)
                continue;
            ColumnText& text = texts[size_t(c)];
            rc = readColumn(api_, fts_, c, text, unicode61_);
            read[size_t(c)] = true;
            int documentTokens = 0;
            if (rc == SQLITE_OK)
                rc = api_->xColumnSize(fts_, c, &documentTokens);
            if (rc != SQLITE_OK)
                break;
            const auto& starts = text.sentenceStarts;
            std::vector<int> sentenceScore(starts.size(), -1);
            for (const Hit& hit : hits_) {
                if (hit.column != c)
                    continue;
                // A hit past the column's token count is reported as corruption.
                if (hit.offset > documentTokens) {
                    rc = SQLITE_CORRUPT_VTAB;
                    break;
                }
                int adjusted = 0;
                const int s = score(c, hit.offset, tokens, documentTokens, &adjusted);
                // Strict comparison: on equal scores the earlier candidate stays.
                if (s > bestScore) {
                    bestScore = s;
                    bestColumn = c;
                    bestStart = adjusted;
                    columnSize = documentTokens;
                }
                // Sentence candidates only when the column is longer than the snippet; they score
                // the window from the sentence start plus 100, or 120 for the column's first
                // sentence, so a sentence-aligned window beats a centred one holding the same
                // hits.
                if (!starts.empty() && documentTokens > tokens) {
                    // The sentence the hit is in, or the last one when it begins after every start.
                    const size_t j = size_t(std::upper_bound(starts.begin() + 1, starts.end(), hit.offset) - (starts.begin() + 1));
                    if (starts[j] < hit.offset) {
                        // Computed once per sentence of this column, however many hits it
                        // contains.
                        if (sentenceScore[j] < 0)
                            sentenceScore[j] = score(c, starts[j], tokens, documentTokens, nullptr) + (starts[j] == 0 ? 120 : 100);
                        if (sentenceScore[j] > bestScore) {
                            bestScore = sentenceScore[j];
                            bestColumn = c;
                            bestStart = starts[j];
                            columnSize = documentTokens;
                        }
                    }
                }
            }
        }
        if (rc != SQLITE_OK)
            return rc;
        // A requested column past the table's last column ends here with SQLITE_RANGE.
        if (bestColumn < 0 || bestColumn >= columns)
            return SQLITE_RANGE;
        ColumnText& text = texts[size_t(bestColumn)];
        if (!read[size_t(bestColumn)])
            rc = readColumn(api_, fts_, bestColumn, text, unicode61_);
        // columnSize stays 0 when no candidate won, so the chosen column's size is fetched here.
        if (rc == SQLITE_OK && columnSize == 0)
            rc = api_->xColumnSize(fts_, bestColumn, &columnSize);
        // A NULL column leaves out unset, which the caller turns into SQL NULL.
        if (rc != SQLITE_OK || !text.text)
            return rc;
        // The end is inclusive: a 10-token snippet from 18 covers tokens 18 to 27.
        highlight(text, bestColumn, bestStart, bestStart + tokens - 1, columnSize, open, close, ellipsis, out.emplace());
        return SQLITE_OK;
    }

private:
    // Runs of overlapping hits in one column, each marked as one.
    struct Run {
        const std::vector<Hit>& hits;
        const std::vector<int>& sizes;
        int column;
        size_t next = 0;
        int start = -1;
        int end = -1;

        // Moves to the next run of this column: it starts at the next hit there and grows while
        // the following hit begins at or before its last token. Hits at 3 (two tokens) and 4 (one
        // token) make the run 3 to 4; a hit at 6 begins the next. start -1 means no run remains.
        void advance()
        {
            start = -1;
            end = -1;
            for (; next < hits.size(); ++next) {
                const Hit& h = hits[next];
                if (h.column != column)
                    continue;
                const int hitEnd = h.offset - 1 + sizes[size_t(h.phrase)];
                if (start < 0) {
                    start = h.offset;
                    end = hitEnd;
                } else if (h.offset <= end) {
                    end = std::max(end, hitEnd);
                } else {
                    break;
                }
            }
        }
    };

    // Writes tokens rangeStart to rangeEnd with the text between them, open before and close after
    // each run; copied marks the bytes already written, so moving it forward drops text.
    void highlight(const ColumnText& text, int column, int rangeStart, int rangeEnd, int columnSize, const std::string& open,
                   const std::string& close, const std::string& ellipsis, std::string& out)
    {
        Run run{hits_, phraseSize_, column};
        run.advance();
        // A leading ellipsis shows that the window does not start at the column's beginning.
        if (rangeStart > 0)
            out += ellipsis;
        // Runs that begin before the window are skipped whole.
        while (run.start >= 0 && run.start < rangeStart)
            run.advance();

        const char* in = text.text;
        int copied = 0; // bytes of the text already written out
        auto copyTo = [&](int end) {
            if (end > copied)
                out.append(in + copied, size_t(end - copied));
        };
        // A rangeEnd of 0 or below writes every token of the column.
        const bool ranged = rangeEnd > 0;
        const int firstToken = ranged ? std::max(rangeStart, 0) : 0;
        const int lastToken = ranged ? std::min(rangeEnd, int(text.tokens.size()) - 1) : int(text.tokens.size()) - 1;
        for (int position = firstToken; position <= lastToken; ++position) {
            const Token& token = text.tokens[size_t(position)];
            // From a later window start the text before its first token is dropped; from 0, text
            // before the first token is kept.
            if (ranged && rangeStart && position == rangeStart)
                copied = token.start;
            if (position == run.start) {
                copyTo(token.start);
                out += open;
                copied = token.start;
            }
            if (position == run.end) {
                if (rangeEnd != 0 && run.start < rangeStart)
                    out += open;
                copyTo(token.end);
                out += close;
                copied = token.end;
                run.advance();
            }
            // At the window's last token a run still open is closed, so every open marker gets its
            // close.
            if (ranged && position == rangeEnd) {
                copyTo(token.end);
                copied = token.end;
                if (position >= run.start && position < run.end)
                    out += close;
            }
        }
        // When the window reaches the column's last token the text after it, such as a final full
        // stop, is kept; otherwise an ellipsis stands for it.
        if (rangeEnd >= columnSize - 1)
            copyTo(text.bytes);
        else
            out += ellipsis;
    }

    const Fts5ExtensionApi* api_;
    Fts5Context* fts_;
    bool unicode61_;
    std::vector<Hit> hits_;
    std::vector<int> phraseSize_;
    std::vector<unsigned char> seen_;
};

// A NULL argument reads as the empty string.
std::string textOf(sqlite3_value* value)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return text ? std::string(text) : std::string();
}

// Arguments: column (-1 for any), open marker, close marker, ellipsis, tokens in the snippet.
// Always passes unicode61 true, so plain ASCII columns are split by splitAscii.
void snippetFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int nVal, sqlite3_value** values)
{
    if (nVal != 5) {
        sqlite3_result_error(context, "wrong number of arguments to function kelvara_snippet()", -1);
        return;
    }
    SnippetMaker maker(api, fts, true);
    std::optional<std::string> out;
    int rc = maker.load();
    if (rc == SQLITE_OK)
        rc = maker.make(sqlite3_value_int(values[0]), textOf(values[1]), textOf(values[2]), textOf(values[3]),
                        sqlite3_value_int(values[4]), out);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text, since out is destroyed on return.
    if (out)
        sqlite3_result_text(context, out->c_str(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_result_null(context);
}

} // namespace

// Does nothing more for a connection already recorded; returns false when FTS5 is unavailable or a
// registration fails, leaving the connection unrecorded so that a later call tries both again.
// Only kelvara_bm25 carries the destructor, so one callback per connection clears its entry.
bool ensureSearchRankingFunctions(sqlite3* db)
{
    std::lock_guard lock(registryMutex);
    if (registered.count(db))
        return true;
    fts5_api* api = fts5Of(db);
    if (!api)
        return false;
    if (api->xCreateFunction(api, "kelvara_snippet", nullptr, snippetFunction, nullptr) != SQLITE_OK)
        return false;
    if (api->xCreateFunction(api, "kelvara_bm25", db, rankFunction, forgetConnection) != SQLITE_OK)
        return false;
    registered.insert(db);
    return true;
}

} // namespace kelvara
