#include "StoreTestSupport.h"

#include "support/TestSupport.h"

#include <SQLiteCpp/Statement.h>

#include <QByteArray>
#include <QStringList>

#include <stdexcept>

namespace kelvara::test {

std::unique_ptr<SQLite::Database> openDatabase(const QString& path)
{
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // SQLite enforces foreign keys per connection and not by default, so every connection opened
    // here switches them on; the cascade tests depend on this.
    db->exec("PRAGMA foreign_keys = ON");
    return db;
}

QString freshDatabasePath() { return makeTempDir(QStringLiteral("db")) + QStringLiteral("/kelvara.db"); }

std::vector<Migration> firstMigrations(size_t count)
{
    const auto& all = allMigrations();
    // count is clamped to the list size, so a count above twelve returns every migration.
    return {all.begin(), all.begin() + std::ptrdiff_t(std::min(count, all.size()))};
}

namespace {
std::string columnText(const SQLite::Column& c) { return c.isNull() ? "<null>" : c.getString(); }
} // namespace

std::string scalar(SQLite::Database& db, const std::string& sql)
{
    SQLite::Statement q(db, sql);
    // Only the first column of the first row is read; further rows are ignored.
    if (!q.executeStep())
        return "<none>";
    return columnText(q.getColumn(0));
}

qint64 countRows(SQLite::Database& db, const std::string& table)
{
    SQLite::Statement q(db, "SELECT COUNT(*) FROM " + table);
    // COUNT(*) always yields exactly one row, so the step result is not checked.
    q.executeStep();
    return q.getColumn(0).getInt64();
}

std::string schemaDump(SQLite::Database& db)
{
    std::string out;
    std::vector<std::string> tables;
    // Ordering by type and name makes the dump independent of creation order, so a one-pass
    // database and a caught-up one can compare equal.
    SQLite::Statement master(db, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                 "WHERE name != 'kelvara_migrations' ORDER BY type, name");
    while (master.executeStep()) {
        out += columnText(master.getColumn(0)) + " " + columnText(master.getColumn(1)) + " on " +
            columnText(master.getColumn(2)) + ": " + columnText(master.getColumn(3)) + "\n";
        if (master.getColumn(0).getString() == "table")
            tables.push_back(master.getColumn(1).getString());
    }
    for (const auto& table : tables) {
        for (const char* pragma : {"table_info", "foreign_key_list", "index_list"}) {
            SQLite::Statement q(db, std::string("PRAGMA ") + pragma + "(" + table + ")");
            while (q.executeStep()) {
                out += table + " " + pragma + ":";
                for (int i = 0; i < q.getColumnCount(); ++i)
                    out += " " + columnText(q.getColumn(i));
                out += "\n";
            }
        }
    }
    return out;
}

std::string contentOf(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    std::string out = schemaDump(db);
    std::vector<std::string> tables;
    // Virtual tables are skipped because their SELECT * reads through to other tables; FTS5's
    // shadow tables are ordinary tables and are still dumped.
    SQLite::Statement master(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' "
                                 "ORDER BY name");
    while (master.executeStep())
        tables.push_back(master.getColumn(0).getString());
    for (const auto& table : tables) {
        SQLite::Statement rows(db, "SELECT * FROM \"" + table + "\"");
        while (rows.executeStep()) {
            out += table + ":";
            for (int i = 0; i < rows.getColumnCount(); ++i) {
                const SQLite::Column c = rows.getColumn(i);
                // Blobs are hex-encoded so binary ids stay readable and comparable as text.
                out += " " + (c.isBlob() ? QByteArray(static_cast<const char*>(c.getBlob()), c.getBytes()).toHex().toStdString()
                                         : columnText(c));
            }
            out += "\n";
        }
    }
    return out;
}

void ftsIntegrityCheck(SQLite::Database& db)
{
    // FTS5's special 'integrity-check' insert; a rank of 1 also compares the index with the
    // external content table, and a mismatch makes exec throw.
    db.exec("INSERT INTO transcripts_fts(transcripts_fts, rank) VALUES('integrity-check', 1)");
}

std::string quickCheckOf(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return scalar(db, "PRAGMA quick_check");
}

std::string integrityCheckOf(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return scalar(db, "PRAGMA integrity_check");
}

// Rewrites the stored SQL of idx_meetings_started_at to index title, while the index b-tree still
// holds started_at keys. The inner block closes the connection so the checks below reopen and read
// the edited schema.
void putMeetingsIndexOutOfStep(const QString& path)
{
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        // With no rows there would be no index entries to disagree with the new definition.
        if (countRows(db, "meetings") == 0)
            throw std::logic_error("the meetings table has no rows to be out of step with");
        db.exec("PRAGMA writable_schema = ON");
        SQLite::Statement edit(db, "UPDATE sqlite_master SET sql = 'CREATE INDEX idx_meetings_started_at ON meetings(title)' "
                                   "WHERE type = 'index' AND name = 'idx_meetings_started_at'");
        // exec returns the changed-row count, so 1 proves the index existed and was redeclared.
        if (edit.exec() != 1)
            throw std::logic_error("no idx_meetings_started_at to redeclare");
        db.exec("PRAGMA writable_schema = OFF");
    }
    // A fixture that fails to make the damage it promises would let the test pass for nothing.
    if (quickCheckOf(path) != "ok" || integrityCheckOf(path) == "ok")
        throw std::logic_error("the index change did not give damage that only the full check finds");
}

} // namespace kelvara::test
