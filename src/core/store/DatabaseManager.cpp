#include "core/store/DatabaseManager.h"

#include "core/common/AppPaths.h"
#include "core/common/Logging.h"
#include "core/common/PrivateFiles.h"
#include "core/store/Migrations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

Q_LOGGING_CATEGORY(lcDatabase, "com.kelvara.DatabaseManager")

namespace kelvara {

DatabaseManager& DatabaseManager::shared()
{
    static DatabaseManager manager(AppPaths::dataFolder());
    return manager;
}

DatabaseManager::DatabaseManager(QString dataFolder, Clock& clock) : dataFolder_(std::move(dataFolder)), clock_(clock) {}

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

// Whether the file has the meetings table: an emptied or deleted file (SQLite makes it anew) has no
// tables at all, and another program's database has none of ours.
bool hasMeetingsTable(SQLite::Database& db)
{
    SQLite::Statement table(db, "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meetings')");
    return table.executeStep() && table.getColumn(0).getInt() == 1;
}

// A backup without a single meeting is not worth setting aside; one that cannot be read is, since
// what it holds cannot be told.
bool worthKeeping(const QString& backup)
{
    const QFileInfo info(backup);
    if (!info.isFile() || info.size() == 0)
        return false;
    try {
        SQLite::Database copy(backup.toStdString(), SQLite::OPEN_READONLY);
        if (!hasMeetingsTable(copy))
            return false;
        SQLite::Statement any(copy, "SELECT EXISTS (SELECT 1 FROM meetings)");
        return !any.executeStep() || any.getColumn(0).getInt() == 1;
    } catch (const std::exception&) {
        return true;
    }
}

// Another program's database in the place of ours: it has tables, and nothing of ours shows.
bool isForeign(SQLite::Database& db)
{
    SQLite::Statement any(db, "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\')");
    return any.executeStep() && any.getColumn(0).getInt() == 1 && !holdsOurSchema(db);
}

// The file SQLite has open for the connection's main database.
sqlite3_file* mainFile(sqlite3* db)
{
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return nullptr;
    return file;
}

bool sameBytes(sqlite3_file* a, sqlite3_file* b)
{
    sqlite3_int64 size = 0;
    sqlite3_int64 otherSize = 0;
    if (a->pMethods->xFileSize(a, &size) != SQLITE_OK || b->pMethods->xFileSize(b, &otherSize) != SQLITE_OK
        || size != otherSize)
        return false;
    constexpr sqlite3_int64 blockSize = 1 << 20;
    std::vector<char> first(blockSize);
    std::vector<char> second(blockSize);
    for (sqlite3_int64 at = 0; at < size; at += blockSize) {
        const int n = int(std::min(blockSize, size - at));
        if (a->pMethods->xRead(a, first.data(), n, at) != SQLITE_OK || b->pMethods->xRead(b, second.data(), n, at) != SQLITE_OK
            || std::memcmp(first.data(), second.data(), size_t(n)) != 0)
            return false;
    }
    return true;
}

// The copies set aside that hold the open database's very bytes: the user has copied one back. Both
// sides are read through SQLite's descriptors, never one of our own on the database: closing any
// descriptor of a file drops every POSIX lock the process holds on it, the start's read lock
// included, while SQLite goes on trusting it. SQLite keeps a copy's descriptor open while that
// copy is the database's own file under another name.
QStringList restoredCopies(SQLite::Database& db, const QString& folder, const QStringList& kept)
{
    QStringList restored;
    sqlite3_file* database = mainFile(db.getHandle());
    sqlite3_int64 size = 0;
    if (!database || database->pMethods->xFileSize(database, &size) != SQLITE_OK)
        return restored;
    for (const QString& name : kept) {
        const QString copyPath = folder + QLatin1Char('/') + name;
        if (QFileInfo(copyPath).size() != size)
            continue;
        sqlite3* copy = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(copyPath).constData(), &copy, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            if (sqlite3_file* file = mainFile(copy); file && sameBytes(database, file))
                restored << name;
        }
        sqlite3_close(copy);
    }
    return restored;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// "a", "a and b", "a, b and c".
QString listed(const QStringList& names)
{
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

QString damagedWarning(const QStringList& findings, const QString& backup)
{
    QString text = QStringLiteral("Your transcripts database is damaged (%1).").arg(findings.mid(0, 3).join(QStringLiteral("; ")));
    if (QFileInfo(backup).isFile())
        text += QStringLiteral(" The last good backup was kept as %1.").arg(QFileInfo(backup).fileName());
    return text;
}

// A start refused because another program's database sits where ours belongs: where the user's
// transcripts are kept, and how to put them back.
QString foreignRefusal(const QString& folder, const QStringList& kept)
{
    QString text = QStringLiteral("The file kelvara.db in %1 is another program's database, not your transcripts, so "
                                  "Kelvara left it as it is.")
                       .arg(folder);
    if (kept.isEmpty())
        return text + QStringLiteral(" To start with a new database, move it elsewhere and choose Retry.");
    text += kept.size() == 1 ? QStringLiteral(" Your transcripts' last backup was kept as %1: to restore it, move "
                                              "kelvara.db elsewhere, copy the backup in its place and choose Retry.")
                             : QStringLiteral(" Your transcripts' backups were kept as %1: to restore one, move "
                                              "kelvara.db elsewhere, copy that backup in its place and choose Retry.");
    return text.arg(listed(kept));
}

// Why a backup was set aside, said at the start that found it; later starts only recall it.
enum class Loss { none, empty, noMeetingsTable };

QString keptWarning(Loss foundNow, const QStringList& kept, const QString& folder)
{
    const bool one = kept.size() == 1;
    QString text = foundNow == Loss::empty             ? QStringLiteral("Your transcripts database is empty.")
                   : foundNow == Loss::noMeetingsTable ? QStringLiteral("Your transcripts database has no meetings table.")
                   : one ? QStringLiteral("Your transcripts database was found empty at an earlier start.")
                         : QStringLiteral("Your transcripts database was found empty at earlier starts.");
    text += one ? QStringLiteral(" Its last backup was kept as %1 in %2: to restore it, quit Kelvara and copy it over "
                                 "kelvara.db; delete it once you no longer need it.")
                : QStringLiteral(" Its backups were kept as %1 in %2: to restore one, quit Kelvara and copy it over "
                                 "kelvara.db; delete them once you no longer need them.");
    return text.arg(listed(kept), folder);
}

// Transcripts and the files around them are the user's alone, also those an earlier version wrote
// with the umask's modes.
void restrictDataFiles(const QString& folder, const QString& path, const QStringList& kept)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        PrivateFiles::restrict(path + QLatin1String(suffix));
    PrivateFiles::restrict(path + DatabaseManager::backupSuffix());
    for (const QString& name : kept)
        PrivateFiles::restrict(folder + QLatin1Char('/') + name);
    PrivateFiles::restrictTree(folder + QStringLiteral("/audio"));
}

// An earlier version marked a held backup with this file beside it.
QString oldHoldMarker(const QString& backup) { return backup + QStringLiteral(".held"); }

} // namespace

QString DatabaseManager::writeBackup(SQLite::Database& db, const QString& backup)
{
    const QString partial = backup + QStringLiteral(".partial");
    const QByteArray partialName = QFile::encodeName(partial);
    ::unlink(partialName.constData());
    // Made owner-only before SQLite writes it: SQLite keeps the mode of a file it finds.
    if (!PrivateFiles::prepareFile(partial))
        return QStringLiteral("could not create %1: %2").arg(partial, errnoText(errno));
    QString failure;
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(partialName.constData(), &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        failure = QString::fromUtf8(copy ? sqlite3_errmsg(copy) : "out of memory");
    } else {
        // Renamed into place only when whole, so the copy needs no journal of its own, and synced
        // once below rather than by SQLite as it goes.
        sqlite3_exec(copy, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE",
                     nullptr, nullptr, nullptr);
        // One step copies every page under one read lock of the source: a single consistent state.
        sqlite3_backup* step = sqlite3_backup_init(copy, "main", db.getHandle(), "main");
        if (!step) {
            failure = QString::fromUtf8(sqlite3_errmsg(copy));
        } else {
            const int stepped = sqlite3_backup_step(step, -1);
            const int finished = sqlite3_backup_finish(step);
            if (stepped != SQLITE_DONE || finished != SQLITE_OK)
                failure = QString::fromUtf8(sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished));
        }
    }
    if (sqlite3_close(copy) != SQLITE_OK && failure.isEmpty())
        failure = QStringLiteral("the copy could not be closed");
    if (failure.isEmpty()) {
        const int fd = ::open(partialName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 || ::fsync(fd) != 0)
            failure = errnoText(errno);
        if (fd >= 0)
            ::close(fd);
    }
    if (failure.isEmpty() && ::rename(partialName.constData(), QFile::encodeName(backup).constData()) != 0)
        failure = errnoText(errno);
    if (!failure.isEmpty()) {
        ::unlink(partialName.constData());
        return failure;
    }
    // The rename is only lasting once the folder is on disk as well.
    const int folder = ::open(QFile::encodeName(QFileInfo(backup).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

QStringList DatabaseManager::keptCopies() const
{
    QDir folder(dataFolder_);
    return folder.entryList({QStringLiteral("kelvara.db") + keptSuffix() + QLatin1Char('*')}, QDir::Files | QDir::Hidden,
                            QDir::Name);
}

QString DatabaseManager::setBackupAside(const QString& backup) const
{
    const QString dated = dataFolder_ + QStringLiteral("/kelvara.db") + keptSuffix()
        + clock_.now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    const QByteArray from = QFile::encodeName(backup);
    for (int n = 1; n < 1000; ++n) {
        const QString kept = n == 1 ? dated : dated + QStringLiteral("-%1").arg(n);
        const QByteArray to = QFile::encodeName(kept);
        // Never over an earlier copy, not even one that appeared since we looked.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return kept;
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL || errno == ENOSYS) { // a file system without the no-replace rename
            struct stat st {};
            if (::lstat(to.constData(), &st) == 0)
                continue;
            if (::rename(from.constData(), to.constData()) == 0)
                return kept;
        }
        break;
    }
    const int error = errno;
    qCCritical(lcDatabase).noquote() << "The backup of an emptied database could not be set aside:" << errnoText(error);
    // Going on would migrate the empty file and let the next start take it for the user's own.
    throw GenericError(QStringLiteral("Your transcripts database holds no meetings, and its last backup %1 could not be "
                                      "set aside (%2). Both were left as they are.")
                           .arg(QFileInfo(backup).fileName(), errnoText(error)));
}

void DatabaseManager::initializeDatabase()
{
    std::lock_guard initLock(initMutex_);
    if (databaseIfOpen())
        return;
    QString backup;
    QStringList findings;
    // Until the file has shown it is a database, an error of its content is damage however SQLite
    // words it ("file is not a database", "unsupported file format").
    bool proving = true;
    try {
        const QString path = databasePath();
        backup = path + backupSuffix();
        restrictDataFiles(dataFolder_, path, keptCopies());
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
        // One read transaction from the first look to the copy: what is judged is what is backed up,
        // whatever another process writes meanwhile.
        db->exec("BEGIN");
        // Proves the file is a database: a file of another kind fails here, not at the first query.
        SQLite::Statement probe(*db, "SELECT * FROM sqlite_master LIMIT 1");
        probe.executeStep();
        probe.reset();
        proving = false;

        if (isForeign(*db)) {
            // Neither backed up nor migrated: the other program's file stays as it is, and so does ours.
            QStringList kept = keptCopies();
            if (worthKeeping(backup))
                kept << QFileInfo(backup).fileName();
            qCCritical(lcDatabase).noquote() << "The database file is another program's; it was left as it is";
            throw GenericError(foreignRefusal(dataFolder_, kept));
        }

        std::optional<QString> warning;
        Loss loss = Loss::none;
        if (QFileInfo(path).size() > 0)
            findings = integrityCheck(*db);
        if (!findings.isEmpty()) {
            qCCritical(lcDatabase).noquote() << "The database failed its integrity check:" << findings.first();
            warning = damagedWarning(findings, backup);
        } else if (!hasMeetingsTable(*db)) {
            // A fresh file has nothing to lose; an emptied, deleted or replaced one must not cost the
            // backup it had, neither now nor once the migrations have made it a sound empty database.
            loss = QFileInfo(path).size() == 0 ? Loss::empty : Loss::noMeetingsTable;
            if (worthKeeping(backup)) {
                const QString kept = setBackupAside(backup);
                qCWarning(lcDatabase).noquote() << "The database holds no meetings table; its backup was set aside as"
                                                << QFileInfo(kept).fileName();
            }
            QFile::remove(oldHoldMarker(backup));
        } else {
            if (QFileInfo::exists(oldHoldMarker(backup))) {
                if (worthKeeping(backup))
                    setBackupAside(backup);
                QFile::remove(oldHoldMarker(backup));
            }
            // A copy set aside that the user has copied back over the database has done its work.
            const QStringList restored = restoredCopies(*db, dataFolder_, keptCopies());
            if (const QString failure = writeBackup(*db, backup); !failure.isEmpty()) {
                qCWarning(lcDatabase).noquote() << "The database backup could not be refreshed:" << failure;
            } else {
                for (const QString& name : restored) {
                    qCInfo(lcDatabase).noquote() << "Restored from" << name << "; it is now the database and its backup";
                    QFile::remove(dataFolder_ + QLatin1Char('/') + name);
                }
            }
        }
        // Nothing was written in the read transaction; damage may already have ended it.
        if (sqlite3_get_autocommit(db->getHandle()) == 0)
            sqlite3_exec(db->getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
        if (const QStringList kept = keptCopies(); !warning && !kept.isEmpty())
            warning = keptWarning(loss, kept, dataFolder_);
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
    } catch (const SQLite::Exception& error) {
        std::lock_guard lock(stateMutex_);
        const int code = error.getErrorCode();
        const bool damage = code == SQLITE_CORRUPT || code == SQLITE_NOTADB || (proving && code == SQLITE_ERROR);
        if (!damage || backup.isEmpty()) {
            initializationError_ = errorDescription(error);
            throw;
        }
        // A file cut short or overwritten can fail before any check runs, or in the migrations:
        // damage all the same.
        qCCritical(lcDatabase).noquote() << "The database cannot be read:" << error.what();
        initializationError_ = damagedWarning(findings.isEmpty() ? QStringList{QString::fromUtf8(error.what())} : findings,
                                              backup);
        throw GenericError(*initializationError_);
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

std::optional<QString> DatabaseManager::startWarning() const
{
    std::lock_guard lock(stateMutex_);
    return startWarning_;
}

} // namespace kelvara
