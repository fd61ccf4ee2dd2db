/*
 * Converts between a stored segment row and a Segment. The two identifiers are blobs, the
 * millisecond bounds are integers and the speaker is optional text.
 */
#include "core/store/Segment.h"

namespace kelvara {

Segment Segment::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    Segment s;
    s.id = r.uuid(Columns::id);
    s.transcript_id = r.uuid(Columns::transcript_id);
    s.text = r.text(Columns::text);
    s.start_ms = r.integer(Columns::start_ms);
    s.end_ms = r.integer(Columns::end_ms);
    s.speaker = r.optionalText(Columns::speaker);
    return s;
}

void Segment::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::transcript_id, transcript_id);
    w.set(Columns::text, text);
    w.set(Columns::start_ms, start_ms);
    w.set(Columns::end_ms, end_ms);
    // The optional overload binds NULL for a segment with no speaker, so a reused insert statement
    // never keeps an earlier segment's speaker.
    w.set(Columns::speaker, speaker);
}

} // namespace kelvara
