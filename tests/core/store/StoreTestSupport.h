#pragma once

#include "core/store/Migrations.h"

#include <QString>
#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>
#include <vector>

namespace kelvara::test {

// A database file in a fresh temp folder with foreign keys on, as the manager opens it.
std::unique_ptr<SQLite::Database> openDatabase(const QString& path);
QString freshDatabasePath();
// The first count migrations in their order.
std::vector<Migration> firstMigrations(size_t count);
// Every object of sqlite_master and every table's columns, foreign keys and indexes, one line each, in
// a stable order: two databases with the same schema give the same text.
std::string schemaDump(SQLite::Database& db);
// The single value of a query (text form), or "<none>" when it gives no row, "<null>" for NULL.
std::string scalar(SQLite::Database& db, const std::string& sql);
qint64 countRows(SQLite::Database& db, const std::string& table);
// FTS5's own consistency check of transcripts_fts against transcripts; throws on a mismatch.
void ftsIntegrityCheck(SQLite::Database& db);

} // namespace kelvara::test
