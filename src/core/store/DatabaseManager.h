#pragma once

#include "core/store/DatabaseError.h"
#include "core/store/DatabaseQueue.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

// Owns the one connection to the meeting database ("kelvara.db" in the data folder), refreshes its
// backup copy before migrating, and hands the open connection to every caller. The backup is
// replaced only by a database that passes SQLite's integrity check, and never left half-written.
// A backup kept because the database was found empty or missing stays held at later starts until
// the database holds meetings again. The data folder, the database, its journal, its backup and the
// audio below the folder are made private to the user at each initialisation.
class DatabaseManager {
public:
    static DatabaseManager& shared();
    // A manager over its own data folder (tests).
    explicit DatabaseManager(QString dataFolder);

    // Opens, backs up and migrates; synchronous, serialised with other initialisations. Returns at
    // once when already open. Throws the failing step's error and keeps its description in
    // initializationError(); a success clears it.
    void initializeDatabase();
    // The open connection; throws DatabaseError(notInitialized) while none is open. Never waits.
    std::shared_ptr<DatabaseQueue> database() const;
    // The connection, or null while none is open.
    std::shared_ptr<DatabaseQueue> databaseIfOpen() const;
    std::optional<QString> initializationError() const;
    // What the last successful initialisation found wrong although the database opened: damage
    // (the last good backup was kept), an emptied file, a read-only data folder. None when all is well.
    std::optional<QString> startWarning() const;
    // Lets go of the connection (uninstall); it closes once the last holder is done with it.
    void close();
    // Migrations applied by the last successful initialisation of this manager.
    int lastAppliedMigrationCount() const { return lastApplied_.load(); }

    // The database file's path; creates the data folder. Throws when it cannot.
    QString databasePath() const;
    QString dataFolder() const { return dataFolder_; }
    static QString backupSuffix() { return QStringLiteral(".pre-migrate-backup"); }
    // Appended to the backup's path: a file there marks the backup as held.
    static QString heldSuffix() { return QStringLiteral(".held"); }
    // How long a start or a write waits for another process's lock on the file.
    static constexpr int busyTimeoutMs = 5000;

private:
    static void holdBackup(const QString& marker);

    QString dataFolder_;
    std::mutex initMutex_; // "com.kelvara.db": serialises initialisations
    mutable std::mutex stateMutex_;
    std::shared_ptr<DatabaseQueue> dbQueue_;
    std::optional<QString> initializationError_;
    std::optional<QString> startWarning_;
    std::atomic<int> lastApplied_{0};
};

} // namespace kelvara
