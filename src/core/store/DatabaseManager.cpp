#include "core/store/DatabaseManager.h"

#include "core/common/AppPaths.h"
#include "core/store/Migrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDatabase, "com.kelvara.DatabaseManager")

namespace kelvara {

DatabaseManager& DatabaseManager::shared()
{
    static DatabaseManager manager(AppPaths::dataFolder());
    return manager;
}

DatabaseManager::DatabaseManager(QString dataFolder) : dataFolder_(std::move(dataFolder)) {}

QString DatabaseManager::databasePath() const
{
    if (dataFolder_.isEmpty())
        throw DatabaseError(DatabaseError::Kind::noAppSupportDirectory);
    if (!QDir().mkpath(dataFolder_))
        throw GenericError(QStringLiteral("Could not create the folder %1").arg(dataFolder_));
    return dataFolder_ + QStringLiteral("/kelvara.db");
}

void DatabaseManager::initializeDatabase()
{
    std::lock_guard initLock(initMutex_);
    if (databaseIfOpen())
        return;
    try {
        const QString path = databasePath();
        auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db->exec("PRAGMA foreign_keys = ON");
        // A search as the user types reads the same index lists keystroke after keystroke; with
        // SQLite's default 2 MiB of cache they come from the file every time. Pages are taken only
        // as they are read, so a small library never holds more than its size.
        db->exec("PRAGMA cache_size = -32768");
        // Another process reading the file (a backup tool, the sqlite3 shell) holds a shared lock for a
        // moment; waiting for it beats failing a write and losing what it stored.
        db->setBusyTimeout(5000);
        // Proves the file is a database: a file of another kind fails here, not at the first query.
        SQLite::Statement probe(*db, "SELECT * FROM sqlite_master LIMIT 1");
        probe.executeStep();
        probe.reset();

        if (QFileInfo::exists(path)) {
            const QString backup = path + backupSuffix();
            QFile::remove(backup);
            QFile::copy(path, backup);
        }

        const int applied = applyMigrations(*db, allMigrations());
        auto queue = std::make_shared<DatabaseQueue>(std::move(db));
        std::lock_guard lock(stateMutex_);
        dbQueue_ = std::move(queue);
        initializationError_.reset();
        lastApplied_ = applied;
    } catch (const std::exception& error) {
        std::lock_guard lock(stateMutex_);
        initializationError_ = errorDescription(error);
        throw;
    }
}

std::shared_ptr<DatabaseQueue> DatabaseManager::database() const
{
    auto db = databaseIfOpen();
    if (!db)
        throw DatabaseError(DatabaseError::Kind::notInitialized);
    return db;
}

std::shared_ptr<DatabaseQueue> DatabaseManager::databaseIfOpen() const
{
    std::lock_guard lock(stateMutex_);
    return dbQueue_;
}

void DatabaseManager::close()
{
    std::lock_guard lock(stateMutex_);
    dbQueue_.reset();
}

std::optional<QString> DatabaseManager::initializationError() const
{
    std::lock_guard lock(stateMutex_);
    return initializationError_;
}

} // namespace kelvara
