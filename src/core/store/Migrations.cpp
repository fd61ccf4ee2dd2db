#include "core/store/Migrations.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <stdexcept>

namespace kelvara {

namespace {
constexpr const char* kBookkeeping = "CREATE TABLE IF NOT EXISTS kelvara_migrations "
                                     "(identifier TEXT NOT NULL PRIMARY KEY, applied_at TEXT NOT NULL)";
}

const std::vector<Migration>& allMigrations()
{
    // Filled in with the schema's migrations.
    static const std::vector<Migration> migrations;
    return migrations;
}

std::vector<std::string> appliedMigrations(SQLite::Database& db)
{
    db.exec(kBookkeeping);
    std::vector<std::string> names;
    SQLite::Statement query(db, "SELECT identifier FROM kelvara_migrations ORDER BY rowid");
    while (query.executeStep())
        names.push_back(query.getColumn(0).getString());
    return names;
}

int applyMigrations(SQLite::Database& db, const std::vector<Migration>& migrations)
{
    const auto done = appliedMigrations(db);
    int applied = 0;
    for (const auto& migration : migrations) {
        if (std::find(done.begin(), done.end(), migration.name) != done.end())
            continue;
        // Foreign keys cannot be switched inside a transaction: off before it, on again after.
        db.exec("PRAGMA foreign_keys = OFF");
        try {
            SQLite::Transaction transaction(db);
            migration.apply(db);
            SQLite::Statement check(db, "PRAGMA foreign_key_check");
            if (check.executeStep())
                throw std::runtime_error("FOREIGN KEY constraint failed in migration " + migration.name);
            SQLite::Statement record(db, "INSERT INTO kelvara_migrations (identifier, applied_at) VALUES (?, datetime('now'))");
            record.bind(1, migration.name);
            record.exec();
            transaction.commit();
        } catch (...) {
            db.exec("PRAGMA foreign_keys = ON");
            throw;
        }
        db.exec("PRAGMA foreign_keys = ON");
        ++applied;
    }
    return applied;
}

} // namespace kelvara
