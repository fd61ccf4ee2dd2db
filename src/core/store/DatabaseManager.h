#pragma once

#include "core/common/Clock.h"
#include "core/store/DatabaseError.h"
#include "core/store/DatabaseQueue.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

// Owns the one connection to the meeting database ("kelvara.db" in the data folder), refreshes its
// backup copy before migrating, and hands the open connection to every caller. The backup is
// replaced only by a database that passes SQLite's integrity check, and never left half-written.
// A database found empty, missing or without its meetings table sets a backup that holds meetings
// aside under a dated name of its own ("kelvara.db.kept-<date>"), which stays until the user deletes
// it or copies it over the database; the backup then follows the database again. Another program's
// database in its place is neither backed up nor migrated: the start fails and names the backups
// that hold the user's transcripts. The data folder, the database, its journal, its backups and the
// audio below the folder are made private to the user at each initialisation.
class DatabaseManager {
public:
    static DatabaseManager& shared();
    // A manager over its own data folder (tests); the clock dates the copies set aside.
    explicit DatabaseManager(QString dataFolder, Clock& clock = Clock::system());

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
    // (the last good backup was kept), copies set aside when the database was found empty, a
    // read-only data folder. None when all is well.
    std::optional<QString> startWarning() const;
    // The file names of the copies set aside beside the database, oldest first.
    QStringList keptCopies() const;
    // Lets go of the connection (uninstall); it closes once the last holder is done with it.
    void close();
    // Migrations applied by the last successful initialisation of this manager.
    int lastAppliedMigrationCount() const { return lastApplied_.load(); }

    // The database file's path; creates the data folder. Throws when it cannot.
    QString databasePath() const;
    QString dataFolder() const { return dataFolder_; }
    static QString backupSuffix() { return QStringLiteral(".pre-migrate-backup"); }
    // Appended to the database's path, before the date, for a backup set aside.
    static QString keptSuffix() { return QStringLiteral(".kept-"); }
    // Writes a copy of db's main database to backup with SQLite's online backup, as one consistent
    // state even while another process writes, owner-only, and renamed into place only once whole
    // and on disk. Empty on success, otherwise why it failed (backup is then left as it was).
    static QString writeBackup(SQLite::Database& db, const QString& backup);
    // How long a start or a write waits for another process's lock on the file.
    static constexpr int busyTimeoutMs = 5000;

private:
    // Renames the backup to a dated name no other file has; throws when it cannot.
    QString setBackupAside(const QString& backup) const;

    QString dataFolder_;
    Clock& clock_;
    std::mutex initMutex_; // "com.kelvara.db": serialises initialisations
    mutable std::mutex stateMutex_;
    std::shared_ptr<DatabaseQueue> dbQueue_;
    std::optional<QString> initializationError_;
    std::optional<QString> startWarning_;
    std::atomic<int> lastApplied_{0};
};

} // namespace kelvara
