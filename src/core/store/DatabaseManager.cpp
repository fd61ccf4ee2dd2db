#include "core/store/DatabaseManager.h"

#include "core/common/AppPaths.h"
#include "core/common/Logging.h"
#include "core/common/PrivateFiles.h"
#include "core/store/Migrations.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (PrivateFiles::makeFolder(dataFolder_))
        throw GenericError(QStringLiteral("Could not create the folder %1").arg(dataFolder_));
    return dataFolder_ + QStringLiteral("/kelvara.db");
}

namespace {

// PRAGMA integrity_check's findings: empty when the file is sound. The quick check would miss an
// index whose entries no longer match its table, and such a file must not replace the backup either.
// A check that cannot run counts as a finding too, so a file SQLite cannot read through never
// replaces the backup.
QStringList integrityCheck(SQLite::Database& db)
{
    QStringList findings;
    try {
        SQLite::Statement check(db, "PRAGMA integrity_check(20)");
        while (check.executeStep()) {
            const QString line = QString::fromStdString(check.getColumn(0).getString());
            if (line != QLatin1String("ok"))
                findings << line;
        }
    } catch (const std::exception& error) {
        findings << QString::fromUtf8(error.what());
    }
    return findings;
}

bool folderIsWritable(const QString& folder)
{
    // Permission bits say nothing about a read-only mount or, for root, anything at all: try it.
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.kelvara-write-probe"));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno != EROFS && errno != EACCES && errno != EPERM;
    ::close(fd);
    ::unlink(probe.constData());
    return true;
}

// Copies the database beside the backup and renames it over the backup once it is whole and on
// disk, so that a crash or a full disk leaves the previous backup as it was.
bool replaceBackup(const QString& path, const QString& backup)
{
    const QString partial = backup + QStringLiteral(".partial");
    QFile::remove(partial);
    if (!QFile::copy(path, partial))
        return false;
    QFile written(partial);
    bool ok = written.open(QIODevice::ReadWrite) && ::fchmod(written.handle(), 0600) == 0 && ::fsync(written.handle()) == 0;
    written.close();
    ok = ok && ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(backup).constData()) == 0;
    if (!ok)
        QFile::remove(partial);
    return ok;
}

// Whether the database holds meetings; a file without the table (not yet migrated) holds none.
bool holdsMeetings(SQLite::Database& db)
{
    try {
        SQLite::Statement any(db, "SELECT EXISTS (SELECT 1 FROM meetings)");
        return any.executeStep() && any.getColumn(0).getInt() == 1;
    } catch (const std::exception&) {
        return false;
    }
}

// Transcripts and the files around them are the user's alone, also those an earlier version wrote
// with the umask's modes.
void restrictDataFiles(const QString& folder, const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        PrivateFiles::restrict(path + QLatin1String(suffix));
    PrivateFiles::restrict(path + DatabaseManager::backupSuffix());
    PrivateFiles::restrictTree(folder + QStringLiteral("/audio"));
}

} // namespace

void DatabaseManager::initializeDatabase()
{
    std::lock_guard initLock(initMutex_);
    if (databaseIfOpen())
        return;
    try {
        const QString path = databasePath();
        restrictDataFiles(dataFolder_, path);
        // SQLite makes a new file, and its journal after it, with the umask's modes.
        PrivateFiles::prepareFile(path);
        // Another process holding the file (a backup tool, the sqlite3 shell) has it locked for a
        // moment; waiting for it beats failing the start or a write. Set with the open, before any
        // statement that reads.
        auto db = std::make_unique<SQLite::Database>(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                     busyTimeoutMs);
        db->exec("PRAGMA foreign_keys = ON");
        // A search as the user types reads the same index lists keystroke after keystroke; with
        // SQLite's default 2 MiB of cache they come from the file every time. Pages are taken only
        // as they are read, so a small library never holds more than its size.
        db->exec("PRAGMA cache_size = -32768");
        // Proves the file is a database: a file of another kind fails here, not at the first query.
        SQLite::Statement probe(*db, "SELECT * FROM sqlite_master LIMIT 1");
        probe.executeStep();
        probe.reset();

        std::optional<QString> warning;
        const QString backup = path + backupSuffix();
        const QString backupName = QFileInfo(backup).fileName();
        const QString emptyWarning =
            QStringLiteral("Your transcripts database is empty. The last backup was kept as %1.").arg(backupName);
        const QString heldMarker = backup + heldSuffix();
        const bool backupHasContent = QFileInfo(backup).size() > 0;
        if (QFileInfo(path).size() == 0) {
            // A fresh file has nothing to keep; an emptied or deleted one must not cost the backup
            // it had, neither now nor at a later start, once the migrations have filled the file in.
            if (backupHasContent) {
                warning = emptyWarning;
                holdBackup(heldMarker);
            }
        } else if (const QStringList findings = integrityCheck(*db); !findings.isEmpty()) {
            qCCritical(lcDatabase).noquote() << "The database failed its integrity check:" << findings.first();
            warning = QStringLiteral("Your transcripts database is damaged (%1). The last good backup was kept as %2.")
                          .arg(findings.mid(0, 3).join(QStringLiteral("; ")), backupName);
        } else if (QFileInfo::exists(heldMarker) && backupHasContent && !holdsMeetings(*db)) {
            // Only the empty-file start sets the hold, so a user who deleted every meeting in the
            // app still gets a current backup; restoring the backup or recording again ends it.
            qCWarning(lcDatabase) << "The database has held no meetings since it was found empty; its backup is kept";
            warning = emptyWarning;
        } else {
            if (QFileInfo::exists(heldMarker) && !QFile::remove(heldMarker))
                qCWarning(lcDatabase) << "The mark of a held backup could not be removed";
            if (!replaceBackup(path, backup))
                qCWarning(lcDatabase) << "The database backup could not be refreshed";
        }
        if (!folderIsWritable(dataFolder_) || sqlite3_db_readonly(db->getHandle(), "main") == 1) {
            qCCritical(lcDatabase).noquote() << "The data folder is read-only:" << Logging::privateText(dataFolder_);
            warning = QStringLiteral("Your data folder %1 is read-only. Kelvara can show your transcripts but "
                                     "can't save new meetings or changes.")
                          .arg(dataFolder_);
        }

        const int applied = applyMigrations(*db, allMigrations());
        auto queue = std::make_shared<DatabaseQueue>(std::move(db));
        std::lock_guard lock(stateMutex_);
        dbQueue_ = std::move(queue);
        initializationError_.reset();
        startWarning_ = warning;
        lastApplied_ = applied;
    } catch (const std::exception& error) {
        std::lock_guard lock(stateMutex_);
        initializationError_ = errorDescription(error);
        throw;
    }
}

void DatabaseManager::holdBackup(const QString& marker)
{
    if (QFileInfo::exists(marker))
        return;
    QFile file(marker);
    if (!PrivateFiles::prepareFile(marker) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write("The database was found empty; the backup beside this file is kept until the database "
                      "holds meetings again.\n") < 0) {
        // Without the mark a later start would take the empty database for the user's own.
        qCCritical(lcDatabase).noquote() << "Could not mark the backup as held:" << file.errorString();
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

std::optional<QString> DatabaseManager::startWarning() const
{
    std::lock_guard lock(stateMutex_);
    return startWarning_;
}

} // namespace kelvara
