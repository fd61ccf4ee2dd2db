/*
 * Converts a notes row to a MeetingNote and back, field by field, through RowReader and RowWriter
 * with the names in MeetingNote::Columns.
 */
#include "core/store/MeetingNote.h"

namespace kelvara {

MeetingNote MeetingNote::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    MeetingNote n;
    n.id = r.uuid(Columns::id);
    n.meetingId = r.uuid(Columns::meetingId);
    // template_id is nullable. Deleting its template sets it to NULL when foreign keys are on, and
    // it then reads as an empty optional.
    n.templateId = r.optionalUuid(Columns::templateId);
    n.content = r.text(Columns::content);
    n.provider = r.text(Columns::provider);
    n.model = r.text(Columns::model);
    n.tokensUsed = r.optionalInteger(Columns::tokensUsed);
    n.createdAt = r.time(Columns::createdAt);
    n.isEdited = r.boolean(Columns::isEdited);
    return n;
}

void MeetingNote::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::meetingId, meetingId);
    w.set(Columns::templateId, templateId);
    w.set(Columns::content, content);
    w.set(Columns::provider, provider);
    w.set(Columns::model, model);
    w.set(Columns::tokensUsed, tokensUsed);
    w.set(Columns::createdAt, createdAt);
    w.set(Columns::isEdited, isEdited);
}

} // namespace kelvara
