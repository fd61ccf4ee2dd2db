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
// Every table's rows of the database file at path, with its schema, as text: two files holding the
// same data give the same text whatever their bytes (SQLite's backup rewrites header counters).
std::string contentOf(const QString& path);
// FTS5's own consistency check of transcripts_fts against transcripts; throws on a mismatch.
void ftsIntegrityCheck(SQLite::Database& db);
// The first line of PRAGMA quick_check / integrity_check on the database file at path.
std::string quickCheckOf(const QString& path);
std::string integrityCheckOf(const QString& path);
// Damage that leaves every page readable: the meetings index on started_at is redeclared over
// title, so its entries no longer match the table (the meetings table must hold rows). SQLite's
// quick check does not compare index entries with their table and passes such a file.
void putMeetingsIndexOutOfStep(const QString& path);

} // namespace kelvara::test
