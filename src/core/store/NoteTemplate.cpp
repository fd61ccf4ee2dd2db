/*
 * Maps a note_templates row to a NoteTemplate and back by the names in NoteTemplate::Columns.
 * fromRow reads through RowReader, which throws RecordError on any mistyped value, and write binds
 * each field to its ":<column>" parameter for the shared insert and update SQL.
 */
#include "core/store/NoteTemplate.h"

namespace kelvara {

NoteTemplate NoteTemplate::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    NoteTemplate t;
    t.id = r.uuid(Columns::id);
    t.name = r.text(Columns::name);
    t.promptText = r.text(Columns::promptText);
    t.isBuiltin = r.boolean(Columns::isBuiltin);
    // A NULL category stays absent; only a present text goes through fromRawValue.
    if (const auto category = r.optionalText(Columns::category))
        t.category = fromRawValue<TemplateCategory>(*category);
    t.sortOrder = r.integer(Columns::sortOrder);
    t.isHidden = r.boolean(Columns::isHidden);
    t.createdAt = r.time(Columns::createdAt);
    return t;
}

void NoteTemplate::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::name, name);
    w.set(Columns::promptText, promptText);
    w.set(Columns::isBuiltin, isBuiltin);
    // An absent category is bound as NULL explicitly, so insertAll's reused statement cannot keep
    // the previous template's category after reset.
    if (category)
        w.set(Columns::category, rawValue(*category));
    else
        w.setNull(Columns::category);
    w.set(Columns::sortOrder, sortOrder);
    w.set(Columns::isHidden, isHidden);
    w.set(Columns::createdAt, createdAt);
}

} // namespace kelvara
