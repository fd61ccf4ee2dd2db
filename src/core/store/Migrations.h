#pragma once

#include <SQLiteCpp/Database.h>

#include <QString>
#include <QUuid>

#include <functional>
#include <string>
#include <vector>

namespace kelvara {

struct Migration {
    std::string name;
    std::function<void(SQLite::Database&)> apply;
};

// The twelve migrations of the meeting database, in the order they must run.
const std::vector<Migration>& allMigrations();

// Runs, in order, every migration whose name is not yet recorded in the bookkeeping table. Each runs
// in its own transaction with foreign-key enforcement off and a full foreign-key check before it
// commits. Returns the number applied; throws the first migration's error (earlier ones stay).
int applyMigrations(SQLite::Database& db, const std::vector<Migration>& migrations);

// Names of the migrations recorded as applied, in the order they were applied. Only reads.
std::vector<std::string> appliedMigrations(SQLite::Database& db);

// Whether the database is this program's: its migrations are recorded, or it has every table the
// first migration makes (a file whose record of them was lost). Only reads.
bool holdsOurSchema(SQLite::Database& db);

// The note template that the migrations seed (fixed identifier, so repeating the seed adds nothing).
QUuid builtinNoteTemplateId();
QString builtinNoteTemplatePrompt();

} // namespace kelvara
