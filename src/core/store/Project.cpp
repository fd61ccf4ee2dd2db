/*
 * Converts between a projects row and a Project. The colour and the folder path may be NULL when
 * read.
 */
#include "core/store/Project.h"

namespace kelvara {

Project Project::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    Project p;
    p.id = r.uuid(Columns::id);
    p.name = r.text(Columns::name);
    p.color = r.optionalText(Columns::color);
    p.folderPath = r.optionalText(Columns::folderPath);
    p.createdAt = r.time(Columns::createdAt);
    return p;
}

void Project::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::name, name);
    // A NULL colour reads back as absent, but writing fills in defaultColor, so a saved Project
    // without a colour reads back with "#5B5BFF".
    w.set(Columns::color, color.value_or(QString::fromLatin1(defaultColor)));
    w.set(Columns::folderPath, folderPath);
    w.set(Columns::createdAt, createdAt);
}

} // namespace kelvara
