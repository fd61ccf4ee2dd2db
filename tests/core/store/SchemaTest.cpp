#include "StoreTestSupport.h"

#include "core/common/StoredValues.h"
#include "core/store/Migrations.h"
#include "support/TestSupport.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kelvara;
using namespace kelvara::test;

namespace {

struct Column {
    std::string name;
    std::string type;
    bool notNull;
    std::string defaultValue; // as SQLite lists it; "" for none
    int pk;
};

struct ForeignKey {
    std::string from;
    std::string table;
    std::string to;
    std::string onDelete;
};

// Expected columns in declaration order, because the test compares them by index, plus foreign
// keys, which are compared as an unordered set.
struct TableSpec {
    std::string name;
    std::vector<Column> columns;
    std::vector<ForeignKey> foreignKeys;
};

// Schema expected after all twelve migrations, built once in a function-local static and shared by
// every test. notNull reflects only an explicit NOT NULL, so the BLOB ids report false. Text
// defaults keep SQLite's single quotes, while numeric ones are bare. Columns appear in the order
// table_info gives them.
const std::vector<TableSpec>& finalSchema()
{
    static const std::vector<TableSpec> tables = {
        {"projects",
            {{"id", "BLOB", false, "", 1}, {"name", "TEXT", true, "", 0}, {"color_hex", "TEXT", true, "'#5B5BFF'", 0},
                {"is_archived", "BOOLEAN", true, "0", 0}, {"created_at", "DATETIME", true, "", 0},
                {"folder_path", "TEXT", false, "", 0}},
            {}},
        {"meetings",
            {{"id", "BLOB", false, "", 1}, {"title", "TEXT", true, "", 0}, {"started_at", "DATETIME", true, "", 0},
                {"ended_at", "DATETIME", false, "", 0}, {"duration_seconds", "INTEGER", false, "", 0},
                {"audio_directory", "TEXT", true, "", 0}, {"status", "TEXT", true, "'recording'", 0},
                {"summary_status", "TEXT", true, "'pending'", 0}, {"error_message", "TEXT", false, "", 0},
                {"project_id", "BLOB", false, "", 0}, {"is_pinned", "BOOLEAN", true, "0", 0},
                {"created_at", "DATETIME", true, "", 0}, {"updated_at", "DATETIME", true, "", 0},
                {"tags", "TEXT", false, "", 0}, {"active_audio_seconds", "INTEGER", false, "", 0},
                {"exported_file_path", "TEXT", false, "", 0}},
            {{"project_id", "projects", "id", "SET NULL"}}},
        {"transcripts",
            {{"id", "BLOB", false, "", 1}, {"meeting_id", "BLOB", true, "", 0}, {"full_text", "TEXT", true, "", 0},
                {"whisper_model", "TEXT", true, "", 0}, {"language", "TEXT", true, "'en'", 0},
                {"processing_time_seconds", "DOUBLE", false, "", 0}, {"created_at", "DATETIME", true, "", 0}},
            {{"meeting_id", "meetings", "id", "CASCADE"}}},
        {"segments",
            {{"id", "BLOB", false, "", 1}, {"transcript_id", "BLOB", true, "", 0}, {"text", "TEXT", true, "", 0},
                {"start_ms", "INTEGER", true, "", 0}, {"end_ms", "INTEGER", true, "", 0},
                {"speaker", "TEXT", false, "", 0}},
            {{"transcript_id", "transcripts", "id", "CASCADE"}}},
        {"note_templates",
            {{"id", "BLOB", false, "", 1}, {"name", "TEXT", true, "", 0}, {"prompt_text", "TEXT", true, "", 0},
                {"is_builtin", "BOOLEAN", true, "0", 0}, {"category", "TEXT", false, "", 0},
                {"sort_order", "INTEGER", true, "0", 0}, {"is_hidden", "BOOLEAN", true, "0", 0},
                {"created_at", "DATETIME", true, "", 0}},
            {}},
        {"notes",
            {{"id", "BLOB", false, "", 1}, {"meeting_id", "BLOB", true, "", 0}, {"template_id", "BLOB", false, "", 0},
                {"content", "TEXT", true, "", 0}, {"provider", "TEXT", true, "", 0}, {"model", "TEXT", true, "", 0},
                {"tokens_used", "INTEGER", false, "", 0}, {"created_at", "DATETIME", true, "", 0},
                {"is_edited", "BOOLEAN", true, "0", 0}},
            {{"meeting_id", "meetings", "id", "CASCADE"}, {"template_id", "note_templates", "id", "SET NULL"}}},
        {"ai_providers",
            {{"id", "BLOB", false, "", 1}, {"name", "TEXT", true, "", 0}, {"type", "TEXT", true, "", 0},
                {"api_key", "TEXT", false, "", 0}, {"model_name", "TEXT", true, "", 0},
                {"base_url", "TEXT", false, "", 0}, {"is_active", "BOOLEAN", true, "0", 0},
                {"last_tested_at", "DATETIME", false, "", 0}, {"last_test_success", "BOOLEAN", false, "", 0}},
            {}},
        {"tags", {{"id", "BLOB", false, "", 1}, {"name", "TEXT", true, "", 0}}, {}},
        {"meeting_tags", {{"meeting_id", "BLOB", true, "", 1}, {"tag_id", "BLOB", true, "", 2}},
            {{"meeting_id", "meetings", "id", "CASCADE"}, {"tag_id", "tags", "id", "CASCADE"}}},
        {"app_settings",
            {{"id", "INTEGER", false, "", 1}, {"auto_generate_notes", "BOOLEAN", true, "1", 0},
                {"prompt_template", "TEXT", false, "", 0}, {"notes_engine", "TEXT", false, "'apple_on_device'", 0}},
            {}},
    };
    return tables;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. A wrong count
// is reported, but the caller still gets the database.
std::unique_ptr<SQLite::Database> migratedDatabase()
{
    auto db = openDatabase(freshDatabasePath());
    EXPECT_EQ(applyMigrations(*db, allMigrations()), 12);
    return db;
}

// Fixed UUID text that hexId turns into a hex string, so meeting ids can be spliced into SQL as
// x'...' literals in the form uuidToBlob gives.
const char* kMeetingId = "11111111-2222-3333-4444-555555555555";

// Parses the text to a QUuid, converts it with uuidToBlob and hex-encodes the result, for example
// for "x'" + m + "'" in the INSERTs below.
std::string hexId(const char* uuid) { return uuidToBlob(QUuid::fromString(QString::fromLatin1(uuid))).toHex().toStdString(); }

} // namespace

// For each spec table, compares the columns in order, then the foreign keys as sets. It then
// checks that no other user table exists, that tags starts empty, and that tags.name carries a
// UNIQUE constraint.
TEST(Schema, FreshDatabaseHasEveryTableColumnAndForeignKeyAsSpecified)
{
    auto db = migratedDatabase();
    for (const auto& table : finalSchema()) {
        // Labels every failure inside this iteration with the table name.
        SCOPED_TRACE(table.name);
        SQLite::Statement info(*db, "PRAGMA table_info(" + table.name + ")");
        std::vector<Column> actual;
        while (info.executeStep()) {
            const auto dflt = info.getColumn("dflt_value");
            actual.push_back({info.getColumn("name").getString(), info.getColumn("type").getString(),
                info.getColumn("notnull").getInt() != 0, dflt.isNull() ? "" : dflt.getString(),
                info.getColumn("pk").getInt()});
        }
        // Stops the test before the indexed loop could read past the end of table.columns when the
        // counts differ.
        ASSERT_EQ(actual.size(), table.columns.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(table.columns[i].name);
            EXPECT_EQ(actual[i].name, table.columns[i].name);
            EXPECT_EQ(actual[i].type, table.columns[i].type);
            EXPECT_EQ(actual[i].notNull, table.columns[i].notNull);
            EXPECT_EQ(actual[i].defaultValue, table.columns[i].defaultValue);
            EXPECT_EQ(actual[i].pk, table.columns[i].pk);
        }

        SQLite::Statement fks(*db, "PRAGMA foreign_key_list(" + table.name + ")");
        std::set<std::string> foundKeys, expectedKeys;
        while (fks.executeStep()) {
            // The spec records only ON DELETE, so every key must keep the default ON UPDATE
            // action.
            EXPECT_EQ(fks.getColumn("on_update").getString(), "NO ACTION");
            // Flattens each key to one string; for notes this gives "meeting_id->meetings.id
            // CASCADE" and "template_id->note_templates.id SET NULL".
            foundKeys.insert(fks.getColumn("from").getString() + "->" + fks.getColumn("table").getString() + "." +
                fks.getColumn("to").getString() + " " + fks.getColumn("on_delete").getString());
        }
        for (const auto& fk : table.foreignKeys)
            expectedKeys.insert(fk.from + "->" + fk.table + "." + fk.to + " " + fk.onDelete);
        EXPECT_EQ(foundKeys, expectedKeys);
    }

    // Exactly the ten tables and the full-text index (besides SQLite's and FTS5's own and the bookkeeping).
    std::set<std::string> tables;
    SQLite::Statement names(*db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                 "AND name NOT LIKE 'transcripts_fts_%' AND name != 'kelvara_migrations'");
    while (names.executeStep())
        tables.insert(names.getColumn(0).getString());
    // The FTS5 virtual table is not described in the spec, so it is added to the expected names by
    // hand.
    std::set<std::string> expected{"transcripts_fts"};
    for (const auto& table : finalSchema())
        expected.insert(table.name);
    EXPECT_EQ(tables, expected);
    EXPECT_EQ(scalar(*db, "SELECT name FROM tags"), "<none>");
    // UNIQUE on tags.name
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM pragma_index_list('tags') WHERE \"unique\" = 1 AND origin = 'u'"), "1");
}

// Each named index must belong to its table and have exactly one key column with the given
// direction. Only started_at is descending. Only those four explicit indexes may exist. The three
// transcripts triggers must cover insert, delete and update once each, and the FTS table must be
// declared with external content.
TEST(Schema, IndexesTriggersAndFullTextTableAreTheNamedOnes)
{
    auto db = migratedDatabase();
    struct IndexSpec {
        const char* name;
        const char* table;
        const char* column;
        int descending;
    };
    for (const IndexSpec& index : {IndexSpec{"idx_transcripts_meeting_id", "transcripts", "meeting_id", 0},
             IndexSpec{"idx_notes_meeting_id", "notes", "meeting_id", 0},
             IndexSpec{"idx_segments_transcript_id", "segments", "transcript_id", 0},
             IndexSpec{"idx_meetings_started_at", "meetings", "started_at", 1}}) {
        SCOPED_TRACE(index.name);
        EXPECT_EQ(scalar(*db, std::string("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '") +
                                  index.name + "'"),
            index.table);
        SQLite::Statement keys(*db, std::string("SELECT name, desc FROM pragma_index_xinfo('") + index.name +
                                        "') WHERE key = 1");
        ASSERT_TRUE(keys.executeStep());
        EXPECT_EQ(keys.getColumn(0).getString(), index.column);
        EXPECT_EQ(keys.getColumn(1).getInt(), index.descending);
        // A second key row would mean a multi-column index.
        EXPECT_FALSE(keys.executeStep());
    }
    // Automatic indexes for PRIMARY KEY and UNIQUE have NULL sql, so this counts only CREATE INDEX
    // ones and must match the four named above.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), "4");

    std::map<std::string, std::string> triggers;
    SQLite::Statement t(*db, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'");
    while (t.executeStep())
        triggers[t.getColumn(0).getString()] = t.getColumn(1).getString();
    EXPECT_EQ(triggers, (std::map<std::string, std::string>{
                            {"transcripts_ai", "transcripts"}, {"transcripts_ad", "transcripts"},
                            {"transcripts_au", "transcripts"}}));
    // Trigger names alone do not prove the event, so the stored CREATE TRIGGER text is matched per
    // event; each must appear exactly once.
    for (const char* event : {"AFTER INSERT", "AFTER DELETE", "AFTER UPDATE"})
        EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%") +
                                  event + " ON transcripts%'"),
            "1")
            << event;

    const std::string fts = scalar(*db, "SELECT sql FROM sqlite_master WHERE name = 'transcripts_fts'");
    // content=transcripts with content_rowid=rowid makes the FTS table read its text from
    // transcripts by rowid.
    EXPECT_NE(fts.find("USING fts5(full_text, content=transcripts, content_rowid=rowid)"), std::string::npos) << fts;
    // External content: FTS5 keeps no copy of the text.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'transcripts_fts_content'"), "0");
}

// Each seeded table must hold exactly one row with the shown values. Columns are joined with ||
// into one string. A NULL anywhere turns the whole result into "<null>", which is why category,
// expected to be NULL, goes through coalesce.
TEST(Schema, FreshDatabaseHasTheThreeSeedRows)
{
    auto db = migratedDatabase();
    EXPECT_EQ(countRows(*db, "app_settings"), 1);
    EXPECT_EQ(scalar(*db, "SELECT id || '|' || auto_generate_notes || '|' || prompt_template || '|' || notes_engine "
                          "FROM app_settings"),
        "1|1|bullet_summary|apple_on_device");

    EXPECT_EQ(countRows(*db, "ai_providers"), 1);
    EXPECT_EQ(scalar(*db, "SELECT name || '|' || type || '|' || model_name || '|' || base_url || '|' || is_active "
                          "FROM ai_providers"),
        "Local (Ollama)|local|local-default|http://127.0.0.1:11434/v1|1");
    // The seeded provider id must be stored as a 16-byte blob.
    EXPECT_EQ(scalar(*db, "SELECT length(id) FROM ai_providers"), "16");
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM ai_providers WHERE api_key IS NULL AND last_tested_at IS NULL "
                          "AND last_test_success IS NULL"),
        "1");

    EXPECT_EQ(countRows(*db, "note_templates"), 1);
    // The general template uses this fixed id, the same one the v9 edge cases expect to be put
    // back.
    EXPECT_EQ(scalar(*db, "SELECT hex(id) FROM note_templates"), "00000000000000000000000000000001");
    EXPECT_EQ(scalar(*db, "SELECT name || '|' || is_builtin || '|' || coalesce(category, 'NULL') || '|' || sort_order "
                          "|| '|' || is_hidden FROM note_templates"),
        "General Meeting Notes|1|NULL|0|0");
    const std::string prompt = scalar(*db, "SELECT prompt_text FROM note_templates");
    // Measured as a QString, so the length counts UTF-16 code units rather than the UTF-8 bytes of
    // the std::string.
    EXPECT_EQ(QString::fromStdString(prompt).size(), 217);
    // "Transcript:\n\n{transcript}" is 11 + 2 + 12 = 25 characters, so a last match at size - 25
    // means the prompt ends with it.
    EXPECT_EQ(prompt.rfind("Transcript:\n\n{transcript}"), prompt.size() - 25);
    // rfind with position 0 can only match at the start, so a result of 0 is a prefix check.
    EXPECT_EQ(prompt.rfind("You are an expert meeting assistant. Summarize", 0), 0u);
    // created_at must be text that timeFromText can parse.
    EXPECT_TRUE(timeFromText(QString::fromStdString(scalar(*db, "SELECT created_at FROM note_templates"))).has_value());
}

// A second run must apply nothing and leave schemaDump unchanged. The recorded names must equal
// allMigrations in order, and the list itself is pinned by name.
TEST(Schema, SecondRunAppliesNothingAndChangesNothing)
{
    auto db = migratedDatabase();
    const std::string before = schemaDump(*db);
    EXPECT_EQ(applyMigrations(*db, allMigrations()), 0);
    EXPECT_EQ(schemaDump(*db), before);
    std::vector<std::string> names;
    for (const auto& m : allMigrations())
        names.push_back(m.name);
    EXPECT_EQ(appliedMigrations(*db), names);
    EXPECT_EQ(names, (std::vector<std::string>{"v1", "v2_indexes", "v3_project_folder_path", "v4_fts5_search",
                         "v5_missing_columns", "v6_default_summary_provider", "v7_fix_app_settings",
                         "v8_active_audio_seconds", "v9_ensure_note_template", "v10_segment_speaker",
                         "v11_notes_engine_setting", "v12_exported_file_path"}));
}

// A database left after migration k keeps its rows and reaches the fresh schema; transcripts written
// before the full-text index existed are found once it does.
TEST(Schema, DatabaseLeftAfterAnEarlierMigrationCatchesUp)
{
    // Reference dump from a database migrated in one pass; every partially migrated database must
    // end identical to it.
    const std::string reference = schemaDump(*migratedDatabase());
    // The INSERTs name only columns that already exist after k = 1, since k may be that small.
    for (size_t k : {1u, 2u, 3u, 4u, 7u, 9u, 11u}) {
        SCOPED_TRACE(k);
        auto db = openDatabase(freshDatabasePath());
        // ASSERT so that a broken partial setup does not go on to produce unrelated failures.
        ASSERT_EQ(applyMigrations(*db, firstMigrations(k)), int(k));
        const std::string m = hexId(kMeetingId);
        db->exec("INSERT INTO meetings (id, title, started_at, audio_directory, created_at, updated_at) VALUES (x'" + m +
            "', 'Standup', '2026-01-02 09:00:00.000', '/a', '2026-01-02 09:00:00.000', '2026-01-02 09:30:00.000')");
        db->exec("INSERT INTO transcripts (id, meeting_id, full_text, whisper_model, created_at) VALUES "
                 "(x'00000000000000000000000000000009', x'" + m +
            "', 'Me: the quarterly budget', 'apple_speech_analyzer', '2026-01-02 09:31:00.000')");
        db->exec("INSERT INTO segments (id, transcript_id, text, start_ms, end_ms) VALUES "
                 "(x'0000000000000000000000000000000A', x'00000000000000000000000000000009', 'the quarterly budget', 0, 900)");
        // A non-default user value that the later migrations must keep; the check below expects 0
        // to survive.
        db->exec("UPDATE app_settings SET auto_generate_notes = 0");

        // Only the remaining migrations run, so k = 4 must report 8.
        EXPECT_EQ(applyMigrations(*db, allMigrations()), int(12 - k));
        EXPECT_EQ(schemaDump(*db), reference);
        EXPECT_EQ(scalar(*db, "SELECT title || '|' || status || '|' || coalesce(tags, 'NULL') FROM meetings"),
            "Standup|recording|NULL");
        EXPECT_EQ(scalar(*db, "SELECT text || '|' || coalesce(speaker, 'NULL') FROM segments"), "the quarterly budget|NULL");
        // The user's 0 must stay, while prompt_template and notes_engine must end filled with
        // their defaults.
        EXPECT_EQ(scalar(*db, "SELECT auto_generate_notes || '|' || prompt_template || '|' || notes_engine FROM app_settings"),
            "0|bullet_summary|apple_on_device");
        // A count of exactly 1 means the transcript row is indexed once, neither missing nor
        // duplicated.
        EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM transcripts_fts WHERE transcripts_fts MATCH 'quarterly'"), "1");
        // Runs the FTS5 integrity check against the external content, which throws if the index
        // and transcripts disagree.
        ftsIntegrityCheck(*db);
    }
}

// Each case applies the first `before` migrations, runs raw setup SQL, then applies all migrations
// and compares one query result as text. For example, "v6 rewrites active providers only" adds an
// active and an inactive provider after v5. Afterwards only the active one becomes local with
// local-default, while the seeded row sorts first by name.
TEST(Schema, MigrationEdgeCases)
{
    struct Case {
        const char* what;
        size_t before;           // migrations applied before the setup
        std::vector<std::string> setup;
        const char* query;
        const char* expected;
    };
    // In the first case ai_providers already exists with a row before v1, so v1 must neither fail
    // on the table nor add the seed. In the last case the four columns already exist, and meetings
    // must still have exactly the spec's 16 columns.
    const std::vector<Case> cases = {
        {"a provider present before v1 stops the seed", 0,
            {"CREATE TABLE ai_providers (id BLOB PRIMARY KEY, name TEXT NOT NULL, type TEXT NOT NULL, api_key TEXT, "
             "model_name TEXT NOT NULL, base_url TEXT, is_active BOOLEAN NOT NULL DEFAULT 0, last_tested_at DATETIME, "
             "last_test_success BOOLEAN)",
                "INSERT INTO ai_providers (id, name, type, model_name, is_active) VALUES (x'01', 'Mine', 'custom', 'm', 0)"},
            "SELECT group_concat(name) FROM ai_providers", "Mine"},
        {"v6 rewrites active providers only", 5,
            {"INSERT INTO ai_providers (id, name, type, model_name, is_active) VALUES (x'02', 'On', 'custom', 'gpt', 1)",
                "INSERT INTO ai_providers (id, name, type, model_name, is_active) VALUES (x'03', 'Off', 'custom', 'gpt', 0)"},
            "SELECT group_concat(name || ':' || type || ':' || model_name, ',') FROM "
            "(SELECT * FROM ai_providers ORDER BY name)",
            "Local (Ollama):local:local-default,Off:custom:gpt,On:local:local-default"},
        {"v7 keeps only row 1 and fills its prompt", 6,
            {"INSERT INTO app_settings (id, auto_generate_notes) VALUES (2, 1)",
                "INSERT INTO app_settings (id, auto_generate_notes) VALUES (3, 0)"},
            "SELECT group_concat(id || ':' || prompt_template) FROM app_settings", "1:bullet_summary"},
        {"v7 keeps a prompt that is set", 6, {"UPDATE app_settings SET prompt_template = 'narrative'"},
            "SELECT prompt_template FROM app_settings", "narrative"},
        {"v9 with every template hidden puts the general one back", 8,
            {"UPDATE note_templates SET is_hidden = 1, name = 'Old'",
                "INSERT INTO note_templates (id, name, prompt_text, is_hidden, created_at) VALUES (x'05', 'Mine', 'p', 1, 'x')"},
            "SELECT group_concat(name || ':' || is_hidden, ',') FROM (SELECT * FROM note_templates ORDER BY name)",
            "General Meeting Notes:0,Mine:1"},
        {"v9 with the table empty inserts the general one", 8, {"DELETE FROM note_templates"},
            "SELECT group_concat(hex(id) || ':' || name) FROM note_templates",
            "00000000000000000000000000000001:General Meeting Notes"},
        {"v9 with a visible template changes nothing", 8,
            {"UPDATE note_templates SET name = 'Renamed'"}, "SELECT group_concat(name) FROM note_templates", "Renamed"},
        {"v11 fills an empty engine", 10,
            {"ALTER TABLE app_settings ADD COLUMN notes_engine TEXT", "UPDATE app_settings SET notes_engine = ''"},
            "SELECT notes_engine FROM app_settings", "apple_on_device"},
        {"v11 fills a NULL engine", 10, {"ALTER TABLE app_settings ADD COLUMN notes_engine TEXT"},
            "SELECT notes_engine FROM app_settings", "apple_on_device"},
        {"v11 keeps lm_studio", 10,
            {"ALTER TABLE app_settings ADD COLUMN notes_engine TEXT", "UPDATE app_settings SET notes_engine = 'lm_studio'"},
            "SELECT notes_engine FROM app_settings", "lm_studio"},
        {"columns added by hand are kept, not added twice", 4,
            {"ALTER TABLE meetings ADD COLUMN tags TEXT", "ALTER TABLE meetings ADD COLUMN active_audio_seconds INTEGER",
                "ALTER TABLE segments ADD COLUMN speaker TEXT", "ALTER TABLE meetings ADD COLUMN exported_file_path TEXT"},
            "SELECT COUNT(*) FROM pragma_table_info('meetings')", "16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto db = openDatabase(freshDatabasePath());
        // The return values are ignored; each case judges only the end state.
        applyMigrations(*db, firstMigrations(c.before));
        for (const auto& sql : c.setup)
            db->exec(sql);
        applyMigrations(*db, allMigrations());
        EXPECT_EQ(scalar(*db, c.query), c.expected);
        // Every case must end with all twelve migrations recorded, so no setup may cause one to be
        // skipped.
        EXPECT_EQ(appliedMigrations(*db).size(), 12u);
    }
}

// Tables present with no record of the migrations: everything up to v3 runs again and v3, which adds
// its column unconditionally, stops the run with SQLite's error; what ran before it stays.
TEST(Schema, UnrecordedDatabaseStopsAtTheUnconditionalColumn)
{
    // Clearing the record makes every migration look pending. v1 and v2 must rerun over existing
    // objects without error and without adding seed rows, while v3 must throw SQLite's
    // duplicate-column error.
    auto db = migratedDatabase();
    db->exec("DELETE FROM kelvara_migrations");
    try {
        applyMigrations(*db, allMigrations());
        // Reached only if the whole run returns without throwing.
        FAIL() << "v3 should fail";
    } catch (const SQLite::Exception& error) {
        EXPECT_NE(std::string(error.what()).find("duplicate column name: folder_path"), std::string::npos) << error.what();
    }
    // v1 and v2 are recorded again and v3 is not, so the failure stopped the run at v3.
    EXPECT_EQ(appliedMigrations(*db), (std::vector<std::string>{"v1", "v2_indexes"}));
    EXPECT_EQ(countRows(*db, "ai_providers"), 1);
    EXPECT_EQ(countRows(*db, "note_templates"), 1);
    // Foreign-key enforcement, switched on by openDatabase, is still on after the failed run.
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
}

// A thirteenth migration creates a table, then inserts a transcript whose meeting does not exist.
// The foreign-key failure must undo the whole migration, including its CREATE TABLE, and must
// leave it unrecorded.
TEST(Schema, ForeignKeyViolationRollsTheMigrationBack)
{
    auto db = openDatabase(freshDatabasePath());
    auto migrations = allMigrations();
    migrations.push_back({"v13_test", [](SQLite::Database& d) {
                              d.exec("CREATE TABLE extra (x INTEGER)");
                              d.exec("INSERT INTO transcripts (id, meeting_id, full_text, whisper_model, created_at) "
                                     "VALUES (x'01', x'02', 't', 'm', 'now')");
                          }});
    // std::exception is matched so that any exception type thrown by the run counts.
    EXPECT_THROW(applyMigrations(*db, migrations), std::exception);
    EXPECT_EQ(appliedMigrations(*db).size(), 12u);
    // The table being gone shows the DDL was rolled back together with the failing insert.
    EXPECT_FALSE(db->tableExists("extra"));
    EXPECT_EQ(countRows(*db, "transcripts"), 0);
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), "1");
}

// Builds one row in every related table, then deletes parents one at a time to check SET NULL and
// CASCADE, then checks that an insert with a dangling meeting id is refused.
TEST(Schema, CascadesAndSetNull)
{
    auto db = migratedDatabase();
    const std::string m = hexId(kMeetingId);
    db->exec("INSERT INTO projects (id, name, created_at) VALUES (x'AA', 'Clients', 'now')");
    db->exec("INSERT INTO meetings (id, title, started_at, audio_directory, project_id, created_at, updated_at) VALUES "
             "(x'" + m + "', 'T', 'now', '/a', x'AA', 'now', 'now')");
    db->exec("INSERT INTO transcripts (id, meeting_id, full_text, whisper_model, created_at) VALUES (x'01', x'" + m +
        "', 'text', 'm', 'now')");
    db->exec("INSERT INTO segments (id, transcript_id, text, start_ms, end_ms) VALUES (x'02', x'01', 's', 0, 1)");
    db->exec("INSERT INTO notes (id, meeting_id, template_id, content, provider, model, created_at) VALUES "
             "(x'03', x'" + m + "', x'00000000000000000000000000000001', 'n', 'p', 'm', 'now')");
    db->exec("INSERT INTO tags (id, name) VALUES (x'04', 'budget')");
    db->exec("INSERT INTO meeting_tags (meeting_id, tag_id) VALUES (x'" + m + "', x'04')");

    // The note's template_id is the seeded general template's id, so deleting all templates must
    // null the reference and keep the note.
    db->exec("DELETE FROM note_templates");
    EXPECT_EQ(scalar(*db, "SELECT template_id FROM notes"), "<null>");
    db->exec("DELETE FROM projects");
    EXPECT_EQ(scalar(*db, "SELECT project_id FROM meetings"), "<null>");
    // Deleting the meeting must remove its transcript, the transcript's segment, the note and the
    // meeting_tags link.
    db->exec("DELETE FROM meetings");
    for (const char* table : {"transcripts", "segments", "notes", "meeting_tags"})
        EXPECT_EQ(countRows(*db, table), 0) << table;
    // tags has no key to meetings, so the tag row stays.
    EXPECT_EQ(countRows(*db, "tags"), 1);
    // x'0909' matches no meeting, so the foreign-key check makes this insert throw.
    EXPECT_THROW(db->exec("INSERT INTO transcripts (id, meeting_id, full_text, whisper_model, created_at) VALUES "
                          "(x'09', x'0909', 't', 'm', 'now')"),
        SQLite::Exception);
}
