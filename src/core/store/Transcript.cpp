/*
 * Converts a transcripts row to and from a Transcript, using one column accessor per field in
 * column order.
 */
#include "core/store/Transcript.h"

namespace kelvara {

Transcript Transcript::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    Transcript t;
    t.id = r.uuid(Columns::id);
    t.meeting_id = r.uuid(Columns::meeting_id);
    t.full_text = r.text(Columns::full_text);
    t.whisper_model = r.text(Columns::whisper_model);
    t.language = r.text(Columns::language);
    // Read as an optional, so a NULL column stays empty instead of becoming zero.
    t.processing_time_seconds = r.optionalReal(Columns::processing_time_seconds);
    t.created_at = r.time(Columns::created_at);
    return t;
}

// Sets the same seven columns that fromRow reads, using the same Columns names.
void Transcript::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::meeting_id, meeting_id);
    w.set(Columns::full_text, full_text);
    w.set(Columns::whisper_model, whisper_model);
    w.set(Columns::language, language);
    w.set(Columns::processing_time_seconds, processing_time_seconds);
    w.set(Columns::created_at, created_at);
}

} // namespace kelvara
