/*
 * Reads and writes the one settings row. Loading goes from the shared manager to its open
 * connection's read block, then to a SELECT of the first row, then to fromRow. When a step finds
 * nothing, or the read throws, the result is the default setting. save upserts the row keyed by
 * id.
 */
#include "core/store/AppSetting.h"

#include "core/store/DatabaseManager.h"

namespace kelvara {

AppSetting AppSetting::load() { return load(DatabaseManager::shared()); }

AppSetting AppSetting::load(const DatabaseManager& manager)
{
    const auto queue = manager.databaseIfOpen();
    if (!queue)
        return defaultSetting();
    try {
        // Any exception from the read block falls back to the default, not only SQLite's own.
        return queue->read([](SQLite::Database& db) { return load(db); });
    } catch (const std::exception&) {
        return defaultSetting();
    }
}

AppSetting AppSetting::load(SQLite::Database& db)
{
    // There is no ORDER BY, so if several rows exist, SQLite decides which one is read.
    SQLite::Statement query(db, "SELECT * FROM app_settings LIMIT 1");
    if (!query.executeStep())
        return defaultSetting();
    return fromRow(query);
}

AppSetting AppSetting::fromRow(const SQLite::Statement& row)
{
    const RowReader r(row, tableName);
    AppSetting s;
    s.id = r.optionalInteger("id");
    s.autoGenerateNotes = r.boolean("auto_generate_notes");
    s.promptTemplate = r.optionalText("prompt_template").value_or(QStringLiteral("bullet_summary"));
    // A NULL column gives an empty optional, which compares unequal and so selects the on-device
    // engine.
    s.notesEngine = r.optionalText("notes_engine") == QStringLiteral("lm_studio") ? NotesEngine::lmStudio
                                                                                  : NotesEngine::appleOnDevice;
    return s;
}

void AppSetting::write(RowWriter& w) const
{
    w.set("id", id);
    w.set("auto_generate_notes", autoGenerateNotes);
    w.set("prompt_template", promptTemplate);
    w.set("notes_engine", rawValue(notesEngine));
}

void AppSetting::save(SQLite::Database& db) const
{
    SQLite::Statement statement(db,
        "INSERT INTO app_settings (id, auto_generate_notes, prompt_template, notes_engine) "
        "VALUES (:id, :auto_generate_notes, :prompt_template, :notes_engine) "
        "ON CONFLICT(id) DO UPDATE SET auto_generate_notes = excluded.auto_generate_notes, "
        "prompt_template = excluded.prompt_template, notes_engine = excluded.notes_engine");
    RowWriter writer(statement);
    write(writer);
    statement.exec();
}

} // namespace kelvara
