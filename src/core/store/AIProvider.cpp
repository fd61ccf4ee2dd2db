/*
 * Converts between an AIProvider and a row of its table. fromRow reads each column through a
 * RowReader bound to the table name, and write hands every field to a RowWriter under the same
 * Columns names.
 */
#include "core/store/AIProvider.h"

namespace kelvara {

AIProvider AIProvider::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    AIProvider p;
    p.id = r.uuid(Columns::id);
    p.name = r.text(Columns::name);
    // A NULL type column becomes an empty string before parsing.
    p.type = providerTypeFromText(r.optionalText(Columns::type).value_or(QString()));
    p.model_name = r.text(Columns::model_name);
    p.base_url = r.optionalText(Columns::base_url);
    p.is_active = r.boolean(Columns::is_active);
    p.last_tested_at = r.optionalTime(Columns::last_tested_at);
    p.last_test_success = r.optionalBoolean(Columns::last_test_success);
    return p;
}

void AIProvider::write(RowWriter& w) const
{
    w.set(Columns::id, id);
    w.set(Columns::name, name);
    // The enum is stored as its raw text, which is the form fromRow parses back.
    w.set(Columns::type, rawValue(type));
    w.set(Columns::model_name, model_name);
    w.set(Columns::base_url, base_url);
    w.set(Columns::is_active, is_active);
    w.set(Columns::last_tested_at, last_tested_at);
    w.set(Columns::last_test_success, last_test_success);
}

} // namespace kelvara
