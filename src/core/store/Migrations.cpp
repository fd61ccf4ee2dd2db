/*
 * Builds and upgrades the database schema as an ordered list of named steps. applyMigrations
 * creates the kelvara_migrations bookkeeping table and skips every step whose name is already
 * recorded there. It runs each remaining step in its own transaction with foreign-key enforcement
 * off, and checks for violations before recording the name and committing. appliedMigrations and
 * holdsOurSchema only read; holdsOurSchema answers whether the bookkeeping table or all ten base
 * tables already exist.
 */
#include "core/store/Migrations.h"

#include "core/common/StoredValues.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace kelvara {

namespace {

// identifier is the primary key, so recording the same step name twice fails the insert and, with
// it, that step's transaction.
constexpr const char* kBookkeeping = "CREATE TABLE IF NOT EXISTS kelvara_migrations "
                                     "(identifier TEXT NOT NULL PRIMARY KEY, applied_at TEXT NOT NULL)";

// Every entry must start with exactly "CREATE TABLE IF NOT EXISTS " followed by the table name and
// a space, because holdsOurSchema cuts the names out of these texts.
const char* const kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  color_hex TEXT NOT NULL DEFAULT '#5B5BFF',\n"
    "  is_archived BOOLEAN NOT NULL DEFAULT 0,\n"
    "  created_at DATETIME NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS meetings (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  title TEXT NOT NULL,\n"
    "  started_at DATETIME NOT NULL,\n"
    "  ended_at DATETIME,\n"
    "  duration_seconds INTEGER,\n"
    "  audio_directory TEXT NOT NULL,\n"
    "  status TEXT NOT NULL DEFAULT 'recording',\n"
    "  summary_status TEXT NOT NULL DEFAULT 'pending',\n"
    "  error_message TEXT,\n"
    "  project_id BLOB REFERENCES projects(id) ON DELETE SET NULL,\n"
    "  is_pinned BOOLEAN NOT NULL DEFAULT 0,\n"
    "  created_at DATETIME NOT NULL,\n"
    "  updated_at DATETIME NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS transcripts (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  meeting_id BLOB NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,\n"
    "  full_text TEXT NOT NULL,\n"
    "  whisper_model TEXT NOT NULL,\n"
    "  language TEXT NOT NULL DEFAULT 'en',\n"
    "  processing_time_seconds DOUBLE,\n"
    "  created_at DATETIME NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS segments (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  transcript_id BLOB NOT NULL REFERENCES transcripts(id) ON DELETE CASCADE,\n"
    "  text TEXT NOT NULL,\n"
    "  start_ms INTEGER NOT NULL,\n"
    "  end_ms INTEGER NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS note_templates (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  prompt_text TEXT NOT NULL,\n"
    "  is_builtin BOOLEAN NOT NULL DEFAULT 0,\n"
    "  category TEXT,\n"
    "  sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "  is_hidden BOOLEAN NOT NULL DEFAULT 0,\n"
    "  created_at DATETIME NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS notes (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  meeting_id BLOB NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,\n"
    "  template_id BLOB REFERENCES note_templates(id) ON DELETE SET NULL,\n"
    "  content TEXT NOT NULL,\n"
    "  provider TEXT NOT NULL,\n"
    "  model TEXT NOT NULL,\n"
    "  tokens_used INTEGER,\n"
    "  created_at DATETIME NOT NULL,\n"
    "  is_edited BOOLEAN NOT NULL DEFAULT 0\n"
    ")",
    "CREATE TABLE IF NOT EXISTS ai_providers (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  type TEXT NOT NULL,\n"
    "  api_key TEXT,\n"
    "  model_name TEXT NOT NULL,\n"
    "  base_url TEXT,\n"
    "  is_active BOOLEAN NOT NULL DEFAULT 0,\n"
    "  last_tested_at DATETIME,\n"
    "  last_test_success BOOLEAN\n"
    ")",
    "CREATE TABLE IF NOT EXISTS tags (\n"
    "  id BLOB PRIMARY KEY,\n"
    "  name TEXT NOT NULL UNIQUE\n"
    ")",
    "CREATE TABLE IF NOT EXISTS meeting_tags (\n"
    "  meeting_id BLOB NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,\n"
    "  tag_id BLOB NOT NULL REFERENCES tags(id) ON DELETE CASCADE,\n"
    "  PRIMARY KEY (meeting_id, tag_id)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS app_settings (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  auto_generate_notes BOOLEAN NOT NULL DEFAULT 1\n"
    ")",
};

// The template every database carries; its identifier is fixed so the seed can be repeated.
void insertBuiltinTemplate(SQLite::Database& db)
{
    // OR IGNORE with a fixed id makes a repeat a no-op while the row exists, so created_at is only
    // set by the first insert.
    SQLite::Statement insert(db,
        "INSERT OR IGNORE INTO note_templates "
        "(id, name, prompt_text, is_builtin, category, sort_order, is_hidden, created_at) "
        "VALUES (?, ?, ?, 1, NULL, 0, 0, ?)");
    const QByteArray id = uuidToBlob(builtinNoteTemplateId());
    insert.bind(1, id.constData(), int(id.size()));
    insert.bind(2, "General Meeting Notes");
    insert.bind(3, builtinNoteTemplatePrompt().toStdString());
    insert.bind(4, timeToText(QDateTime::currentDateTimeUtc()).toStdString());
    insert.exec();
}

// Scans the rows of table_info and compares each name exactly. A missing table yields no rows, so
// the result is false.
bool hasColumn(SQLite::Database& db, const char* table, const char* column)
{
    // PRAGMA arguments cannot be bound; the table names here are fixed texts of this file.
    SQLite::Statement info(db, std::string("PRAGMA table_info(") + table + ")");
    while (info.executeStep()) {
        if (info.getColumn("name").getString() == column)
            return true;
    }
    return false;
}

void v1(SQLite::Database& db)
{
    for (const char* sql : kCreateTables)
        db.exec(sql);
    insertBuiltinTemplate(db);
    // Creates one settings row with id 1; OR IGNORE leaves an existing row untouched.
    db.exec("INSERT OR IGNORE INTO app_settings (id, auto_generate_notes) VALUES (1, 1)");
    // Seeds a provider with a random 16-byte id, but only when ai_providers has no rows at all.
    db.exec("INSERT OR IGNORE INTO ai_providers (id, name, type, model_name, base_url, is_active)\n"
            "SELECT randomblob(16), 'Local (Ollama)', 'local', 'local-default',\n"
            "'http://127.0.0.1:11434/v1', 1\n"
            "WHERE NOT EXISTS (SELECT 1 FROM ai_providers)");
}

void v2Indexes(SQLite::Database& db)
{
    db.exec("CREATE INDEX IF NOT EXISTS idx_transcripts_meeting_id ON transcripts(meeting_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_notes_meeting_id ON notes(meeting_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_segments_transcript_id ON segments(transcript_id)");
    db.exec("CREATE INDEX IF NOT EXISTS idx_meetings_started_at ON meetings(started_at DESC)");
}

void v3ProjectFolderPath(SQLite::Database& db)
{
    db.exec("ALTER TABLE projects ADD COLUMN folder_path TEXT");
}

void v4Fts5Search(SQLite::Database& db)
{
    // Creates an external-content full-text table that indexes transcripts.full_text keyed by the
    // transcripts rowid. The triggers below keep it in step.
    db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS transcripts_fts\n"
            "USING fts5(full_text, content=transcripts, content_rowid=rowid)");
    db.exec("CREATE TRIGGER IF NOT EXISTS transcripts_ai AFTER INSERT ON transcripts BEGIN\n"
            "  INSERT INTO transcripts_fts(rowid, full_text) VALUES (new.rowid, new.full_text);\n"
            "END");
    // An external-content table drops an entry through this special 'delete' insert, which needs
    // the old text.
    db.exec("CREATE TRIGGER IF NOT EXISTS transcripts_ad AFTER DELETE ON transcripts BEGIN\n"
            "  INSERT INTO transcripts_fts(transcripts_fts, rowid, full_text) VALUES('delete', old.rowid, old.full_text);\n"
            "END");
    db.exec("CREATE TRIGGER IF NOT EXISTS transcripts_au AFTER UPDATE ON transcripts BEGIN\n"
            "  INSERT INTO transcripts_fts(transcripts_fts, rowid, full_text) VALUES('delete', old.rowid, old.full_text);\n"
            "  INSERT INTO transcripts_fts(rowid, full_text) VALUES (new.rowid, new.full_text);\n"
            "END");
    // Back-fills the rows that existed before the triggers did.
    db.exec("INSERT OR IGNORE INTO transcripts_fts(rowid, full_text)\n"
            "SELECT rowid, full_text FROM transcripts WHERE full_text IS NOT NULL");
}

void v5MissingColumns(SQLite::Database& db)
{
    // Each column is checked first because ADD COLUMN fails when the column already exists. The
    // check lets the step run on a database that already has the column.
    if (!hasColumn(db, "meetings", "tags"))
        db.exec("ALTER TABLE meetings ADD COLUMN tags TEXT");
    if (!hasColumn(db, "app_settings", "prompt_template"))
        db.exec("ALTER TABLE app_settings ADD COLUMN prompt_template TEXT");
}

void v6DefaultSummaryProvider(SQLite::Database& db)
{
    // Every active provider is switched to the local type and model, whatever it was before.
    db.exec("UPDATE ai_providers SET model_name = 'local-default', type = 'local'\n"
            "WHERE is_active = 1");
}

void v7FixAppSettings(SQLite::Database& db)
{
    // Runs after v5 added prompt_template. It fills only NULLs, then drops every settings row
    // except id 1.
    db.exec("UPDATE app_settings SET prompt_template = 'bullet_summary'\n"
            "WHERE prompt_template IS NULL");
    db.exec("DELETE FROM app_settings WHERE id != 1");
}

void v8ActiveAudioSeconds(SQLite::Database& db)
{
    if (!hasColumn(db, "meetings", "active_audio_seconds"))
        db.exec("ALTER TABLE meetings ADD COLUMN active_audio_seconds INTEGER");
}

void v9EnsureNoteTemplate(SQLite::Database& db)
{
    // Any visible template, builtin or not, means there is nothing to do.
    SQLite::Statement visible(db, "SELECT 1 FROM note_templates WHERE is_hidden = 0 LIMIT 1");
    if (visible.executeStep())
        return;
    // Deleting first is needed because a hidden builtin row with the fixed id would make the OR
    // IGNORE insert skip. Foreign keys are off during a step, so this delete does not null
    // notes.template_id. The reinserted row with the same id then satisfies those references again
    // before the check.
    db.exec("DELETE FROM note_templates WHERE is_builtin = 1");
    insertBuiltinTemplate(db);
}

void v10SegmentSpeaker(SQLite::Database& db)
{
    if (!hasColumn(db, "segments", "speaker"))
        db.exec("ALTER TABLE segments ADD COLUMN speaker TEXT");
}

void v11NotesEngineSetting(SQLite::Database& db)
{
    // The added column's default fills existing rows, and the update below still covers rows
    // holding NULL or an empty text.
    if (!hasColumn(db, "app_settings", "notes_engine"))
        db.exec("ALTER TABLE app_settings ADD COLUMN notes_engine TEXT DEFAULT 'apple_on_device'");
    SQLite::Statement fill(db, "UPDATE app_settings SET notes_engine = ?\n"
                               "WHERE notes_engine IS NULL OR notes_engine = ''");
    fill.bind(1, "apple_on_device");
    fill.exec();
}

void v12ExportedFilePath(SQLite::Database& db)
{
    if (!hasColumn(db, "meetings", "exported_file_path"))
        db.exec("ALTER TABLE meetings ADD COLUMN exported_file_path TEXT");
}

// Puts foreign-key enforcement back on however the migration ended.
struct ForeignKeysBackOn {
    SQLite::Database& db;
    ~ForeignKeysBackOn()
    {
        try {
            db.exec("PRAGMA foreign_keys = ON");
        } catch (...) {
        }
    }
};

} // namespace

// The fixed identifier of the seeded template, which insertBuiltinTemplate and v9 rely on.
QUuid builtinNoteTemplateId()
{
    return QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000001"));
}

// The seeded prompt, with its {transcript} placeholder kept as text.
QString builtinNoteTemplatePrompt()
{
    return QStringLiteral("You are an expert meeting assistant. Summarize the following meeting transcript into "
                          "clear, structured notes with: key decisions, action items (with owners if mentioned), "
                          "and a brief summary. Transcript:\n\n{transcript}");
}

const std::vector<Migration>& allMigrations()
{
    // Built once, on the first call. Steps run in list order and are matched by name, so renaming
    // an entry makes it run again on databases that already applied it.
    static const std::vector<Migration> migrations = {
        {"v1", v1},
        {"v2_indexes", v2Indexes},
        {"v3_project_folder_path", v3ProjectFolderPath},
        {"v4_fts5_search", v4Fts5Search},
        {"v5_missing_columns", v5MissingColumns},
        {"v6_default_summary_provider", v6DefaultSummaryProvider},
        {"v7_fix_app_settings", v7FixAppSettings},
        {"v8_active_audio_seconds", v8ActiveAudioSeconds},
        {"v9_ensure_note_template", v9EnsureNoteTemplate},
        {"v10_segment_speaker", v10SegmentSpeaker},
        {"v11_notes_engine_setting", v11NotesEngineSetting},
        {"v12_exported_file_path", v12ExportedFilePath},
    };
    return migrations;
}

std::vector<std::string> appliedMigrations(SQLite::Database& db)
{
    std::vector<std::string> names;
    // Reading must not write (a read block refuses writes), so a database without the table has none.
    if (!db.tableExists("kelvara_migrations"))
        return names;
    // rowid order is the order the names were recorded, which is application order.
    SQLite::Statement query(db, "SELECT identifier FROM kelvara_migrations ORDER BY rowid");
    while (query.executeStep())
        names.push_back(query.getColumn(0).getString());
    return names;
}

bool holdsOurSchema(SQLite::Database& db)
{
    // The bookkeeping table alone counts as ours, whatever else exists.
    if (db.tableExists("kelvara_migrations"))
        return true;
    const std::string prefix = "CREATE TABLE IF NOT EXISTS ";
    for (const std::string sql : kCreateTables) {
        // For "CREATE TABLE IF NOT EXISTS meetings (\n...", the name runs from the end of the
        // prefix to the next space, giving "meetings".
        const std::string name = sql.substr(prefix.size(), sql.find(' ', prefix.size()) - prefix.size());
        // One missing table out of the ten means false.
        if (!db.tableExists(name))
            return false;
    }
    return true;
}

int applyMigrations(SQLite::Database& db, const std::vector<Migration>& migrations)
{
    // Created here rather than in a step, since every step is recorded in it.
    db.exec(kBookkeeping);
    const auto done = appliedMigrations(db);
    int applied = 0;
    for (const auto& migration : migrations) {
        // A step already named in the table is skipped, so calling this again applies only new
        // steps.
        if (std::find(done.begin(), done.end(), migration.name) != done.end())
            continue;
        // Foreign keys cannot be switched inside a transaction: off before it, on again after.
        db.exec("PRAGMA foreign_keys = OFF");
        // Declared before the transaction so it is destroyed after it: the transaction commits or
        // rolls back first, and only then is enforcement switched back on.
        ForeignKeysBackOn restore{db};
        // SQLiteCpp's Transaction rolls back in its destructor unless commit ran, so a throwing
        // step leaves no trace of itself; steps committed earlier stay.
        SQLite::Transaction transaction(db);
        migration.apply(db);
        SQLite::Statement check(db, "PRAGMA foreign_key_check");
        // foreign_key_check returns one row per violation, so any row aborts the step and triggers
        // its rollback.
        if (check.executeStep())
            throw std::runtime_error("FOREIGN KEY constraint failed in migration " + migration.name);
        // The record is written inside the same transaction, so the step and its record commit
        // together or not at all.
        SQLite::Statement record(db, "INSERT INTO kelvara_migrations (identifier, applied_at) VALUES (?, ?)");
        record.bind(1, migration.name);
        record.bind(2, timeToText(QDateTime::currentDateTimeUtc()).toStdString());
        record.exec();
        transaction.commit();
        ++applied;
    }
    return applied;
}

} // namespace kelvara
