#include "StoreTestSupport.h"

#include "support/TestSupport.h"

#include <SQLiteCpp/Statement.h>

#include <QStringList>

namespace kelvara::test {

std::unique_ptr<SQLite::Database> openDatabase(const QString& path)
{
    auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec("PRAGMA foreign_keys = ON");
    return db;
}

QString freshDatabasePath() { return makeTempDir(QStringLiteral("db")) + QStringLiteral("/kelvara.db"); }

std::vector<Migration> firstMigrations(size_t count)
{
    const auto& all = allMigrations();
    return {all.begin(), all.begin() + std::ptrdiff_t(std::min(count, all.size()))};
}

namespace {
std::string columnText(const SQLite::Column& c) { return c.isNull() ? "<null>" : c.getString(); }
} // namespace

std::string scalar(SQLite::Database& db, const std::string& sql)
{
    SQLite::Statement q(db, sql);
    if (!q.executeStep())
        return "<none>";
    return columnText(q.getColumn(0));
}

qint64 countRows(SQLite::Database& db, const std::string& table)
{
    SQLite::Statement q(db, "SELECT COUNT(*) FROM " + table);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

std::string schemaDump(SQLite::Database& db)
{
    std::string out;
    std::vector<std::string> tables;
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

void ftsIntegrityCheck(SQLite::Database& db)
{
    db.exec("INSERT INTO transcripts_fts(transcripts_fts, rank) VALUES('integrity-check', 1)");
}

} // namespace kelvara::test
