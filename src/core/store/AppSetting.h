#pragma once

#include "core/store/Record.h"
#include "core/store/StoredEnums.h"

namespace kelvara {

class DatabaseManager;

// The single settings row of "app_settings": which language-model back end and note prompt are chosen.
struct AppSetting {
    std::optional<qint64> id{1};
    bool autoGenerateNotes{true};
    QString promptTemplate{QStringLiteral("bullet_summary")};
    NotesEngine notesEngine{NotesEngine::appleOnDevice};

    static constexpr const char* tableName = "app_settings";

    // id 1, automatic notes on, "bullet_summary", the on-device engine.
    static AppSetting defaultSetting() { return AppSetting{}; }

    // The first row through a read block of the shared manager's connection; the default setting
    // when no connection is open, the read fails or there is no row. Never throws, never waits for an
    // initialisation.
    static AppSetting load();
    static AppSetting load(const DatabaseManager& manager);
    // The first row, for a caller already inside a read or write block; the default when there is
    // no row. Database errors reach the caller.
    static AppSetting load(SQLite::Database& db);
    // load(), computed at each call.
    static AppSetting shared() { return load(); }

    // NULL prompt_template reads as "bullet_summary"; notes_engine other than "lm_studio" as the
    // on-device engine.
    static AppSetting fromRow(const SQLite::Statement& row);
    void write(RowWriter& writer) const;
    // Writes the row with this id, replacing its values, or adds it.
    void save(SQLite::Database& db) const;

    bool operator==(const AppSetting&) const = default;
};

} // namespace kelvara
