#include "StoreTestSupport.h"

#include "core/common/Clock.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Migrations.h"
#include "support/FileModes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimeZone>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

void expectNotInitialized(const DatabaseManager& manager)
{
    try {
        manager.database();
        ADD_FAILURE() << "database() should throw";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::notInitialized);
        EXPECT_EQ(error.description(), QStringLiteral("Database has not been initialized"));
    }
}

} // namespace

TEST(DatabaseManager, FirstLaunchCreatesTheFolderBacksUpTheEmptyFileAndMigrates)
{
    const QString folder = makeTempDir() + QStringLiteral("/deeper/Kelvara");
    DatabaseManager manager(folder);
    expectNotInitialized(manager);
    EXPECT_EQ(manager.initializationError(), std::nullopt);

    manager.initializeDatabase();
    const QString path = folder + QStringLiteral("/kelvara.db");
    EXPECT_EQ(manager.databasePath(), path);
    EXPECT_TRUE(QFileInfo(path).isFile());
    // An empty new file has nothing worth keeping: no backup rather than a 0-byte one.
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".pre-migrate-backup")));
    EXPECT_EQ(manager.startWarning(), std::nullopt);
    EXPECT_EQ(manager.lastAppliedMigrationCount(), 12);
    EXPECT_EQ(manager.initializationError(), std::nullopt);
    const auto db = manager.database();
    EXPECT_EQ(db->read([](SQLite::Database& d) { return appliedMigrations(d).size(); }), 12u);
    EXPECT_EQ(db->read([](SQLite::Database& d) { return scalar(d, "PRAGMA foreign_keys"); }), "1");
    EXPECT_EQ(db->read([](SQLite::Database& d) { return scalar(d, "PRAGMA journal_mode"); }), "delete");
    EXPECT_EQ(QString::fromStdString(db->path()), path);
}

TEST(DatabaseManager, SecondCallInTheSameProcessReturnsAtOnce)
{
    const QString folder = makeTempDir();
    DatabaseManager manager(folder);
    manager.initializeDatabase();
    const auto first = manager.database();
    const QString backup = folder + QStringLiteral("/kelvara.db.pre-migrate-backup");
    QFile::remove(backup);
    manager.initializeDatabase();
    EXPECT_FALSE(QFileInfo::exists(backup)); // no new backup, no migration
    EXPECT_EQ(manager.database(), first);
}

// A later launch: nothing to migrate, but the backup is refreshed to the file as it stood.
TEST(DatabaseManager, UpToDateDatabaseRunsNothingAndRefreshesTheBackup)
{
    const QString folder = makeTempDir();
    {
        DatabaseManager first(folder);
        first.initializeDatabase();
        first.database()->write([](SQLite::Database& db) {
            db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'P', '2026-01-01 00:00:00.000')");
        });
    }
    const QString path = folder + QStringLiteral("/kelvara.db");
    const QByteArray before = readAll(path);
    const std::string content = contentOf(path);
    ASSERT_FALSE(QFileInfo::exists(path + DatabaseManager::backupSuffix()));

    DatabaseManager relaunch(folder);
    relaunch.initializeDatabase();
    EXPECT_EQ(relaunch.lastAppliedMigrationCount(), 0);
    EXPECT_EQ(contentOf(path + DatabaseManager::backupSuffix()), content);
    EXPECT_EQ(integrityCheckOf(path + DatabaseManager::backupSuffix()), "ok");
    EXPECT_EQ(readAll(path), before);
}

TEST(DatabaseManager, BackupHoldsTheFileAsItWasBeforeThePendingMigrations)
{
    for (size_t k : {1u, 4u, 10u}) {
        SCOPED_TRACE(k);
        const QString folder = makeTempDir();
        const QString path = folder + QStringLiteral("/kelvara.db");
        {
            auto db = openDatabase(path);
            applyMigrations(*db, firstMigrations(k));
            db->exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'Kept', '2026-01-01 00:00:00.000')");
        }
        const std::string before = contentOf(path);
        DatabaseManager manager(folder);
        manager.initializeDatabase();
        EXPECT_EQ(manager.lastAppliedMigrationCount(), int(12 - k));
        EXPECT_EQ(contentOf(path + DatabaseManager::backupSuffix()), before);
        EXPECT_EQ(manager.database()->read([](SQLite::Database& db) { return scalar(db, "SELECT name FROM projects"); }),
            "Kept");
    }
}

// A file at the database path that is not a database: SQLite's error, the file untouched,
// database() unavailable; once the file is fixed, a Retry opens it.
namespace {

void addMeetings(DatabaseQueue& queue, int count)
{
    queue.write([count](SQLite::Database& db) {
        const QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
        for (int i = 0; i < count; ++i) {
            Meeting m{.id = QUuid::createUuid(), .title = QStringLiteral("Standup %1").arg(i),
                .startedAt = start.addDays(i), .audioDirectory = QStringLiteral("/a"), .createdAt = start,
                .updatedAt = start};
            m.insert(db);
        }
    });
}

// A data folder with a migrated database of 300 meetings' worth of rows (a few of them meetings)
// and a backup of it.
QString folderWithMeetings()
{
    const QString folder = makeTempDir();
    DatabaseManager first(folder);
    first.initializeDatabase();
    first.database()->write([](SQLite::Database& db) {
        SQLite::Statement insert(db, "INSERT INTO projects (id, name, created_at) VALUES (randomblob(16), ?, "
                                     "'2026-01-01 00:00:00.000')");
        for (int i = 0; i < 300; ++i) {
            insert.bind(1, QStringLiteral("Weekly planning %1 ").arg(i).repeated(8).toStdString());
            insert.exec();
            insert.reset();
        }
    });
    addMeetings(*first.database(), 5);
    return folder;
}

qint64 meetingsIn(const QString& path)
{
    SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
    return countRows(db, "meetings");
}

QString keptName(const Clock& clock, int n = 1)
{
    const QString dated = QStringLiteral("kelvara.db.kept-") + clock.now().toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd"));
    return n == 1 ? dated : dated + QStringLiteral("-%1").arg(n);
}

QString keptWarning(const QString& reason, const QString& kept, const QString& folder)
{
    return reason + QStringLiteral(" Its last backup was kept as %1 in %2: to restore it, quit Kelvara and copy it over "
                                   "kelvara.db; delete it once you no longer need it.")
                        .arg(kept, folder);
}

const QString foundEmpty = QStringLiteral("Your transcripts database is empty.");
const QString foundEmptyEarlier = QStringLiteral("Your transcripts database was found empty at an earlier start.");

// The database's file replaced by a sound SQLite file that sql made.
void replaceWithDatabase(const QString& path, const char* sql)
{
    ASSERT_TRUE(QFile::remove(path));
    SQLite::Database other(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    other.exec(sql);
}

// Another program's database put where Kelvara's was: sound SQLite, none of our tables.
void replaceWithForeignDatabase(const QString& path)
{
    replaceWithDatabase(path, "CREATE TABLE bookmarks (url TEXT, title TEXT);"
                              "INSERT INTO bookmarks VALUES ('https://example.org', 'Example')");
}

// Another program's database with a meetings table of its own.
void replaceWithForeignMeetings(const QString& path)
{
    replaceWithDatabase(path, "CREATE TABLE meetings (id INTEGER PRIMARY KEY, topic TEXT NOT NULL, room TEXT);"
                              "CREATE TABLE attendees (meeting_id INTEGER REFERENCES meetings(id), name TEXT);"
                              "INSERT INTO meetings VALUES (1, 'Budget review', 'B2')");
}

// A sound SQLite file without a single table, as a sync tool or a program starting a database anew
// leaves it.
void replaceWithTablelessDatabase(const QString& path)
{
    replaceWithDatabase(path, "CREATE TABLE scratch (x); DROP TABLE scratch");
}

} // namespace

// Damage the database still opens with must not make it the only copy the user has: 4 KiB
// overwritten in the middle of the file, and an index whose entries no longer match its table
// (which SQLite's quick check passes).
TEST(DatabaseManager, ADamagedDatabaseKeepsTheLastGoodBackupAndSaysWhatWasFound)
{
    struct Case {
        const char* name;
        std::function<void(const QString& path, qint64 size)> damage;
    };
    const Case cases[] = {
        {"a page overwritten",
         [](const QString& path, qint64 size) {
             QFile damage(path);
             ASSERT_TRUE(damage.open(QIODevice::ReadWrite));
             damage.seek((size / 2) / 4096 * 4096);
             damage.write(QByteArray(4096, char(0x5a)));
         }},
        {"an index out of step with its table", [](const QString& path, qint64) { putMeetingsIndexOutOfStep(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = folderWithMeetings();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        {
            DatabaseManager second(folder); // a sound start refreshes the backup to the full file
            second.initializeDatabase();
            EXPECT_EQ(second.startWarning(), std::nullopt);
        }
        const QByteArray good = readAll(backup);
        ASSERT_EQ(contentOf(backup), contentOf(path));
        ASSERT_GT(good.size(), 20 * 4096);
        c.damage(path, QFileInfo(path).size());

        DatabaseManager damaged(folder);
        damaged.initializeDatabase();
        EXPECT_EQ(readAll(backup), good);
        ASSERT_TRUE(damaged.startWarning().has_value());
        EXPECT_TRUE(damaged.startWarning()->startsWith(QStringLiteral("Your transcripts database is damaged (")))
            << damaged.startWarning()->toStdString();
        EXPECT_TRUE(damaged.startWarning()->endsWith(QStringLiteral("The last good backup was kept as kelvara.db.pre-migrate-backup.")));
        EXPECT_EQ(damaged.initializationError(), std::nullopt) << "what still reads stays reachable";
        EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral(".partial")));
    }
}

// A file cut short (a full disk, a copy interrupted) or overwritten (a disk tool, a copy over it
// gone wrong) can fail at the very first statement; it is damage like any other, however SQLite words
// it: the backup stays and the user is told where it is, with the file left as found.
TEST(DatabaseManager, AnOverwrittenOrTruncatedDatabaseKeepsTheBackupAndIsToldAsDamage)
{
    const auto overwrite = [](const QString& path, qint64 at, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    struct Case {
        const char* name;
        std::function<void(const QString& path, qint64 size)> damage;
    };
    const Case cases[] = {
        {"zero-filled", [&](const QString& path, qint64 size) { overwrite(path, 0, QByteArray(size, '\0')); }},
        {"random bytes",
         [&](const QString& path, qint64 size) {
             QByteArray noise(size, '\0');
             QRandomGenerator generator(42);
             for (char& byte : noise)
                 byte = char(generator.bounded(256));
             overwrite(path, 0, noise);
         }},
        {"header overwritten", [&](const QString& path, qint64) { overwrite(path, 0, QByteArray(100, char(0xa5))); }},
        {"schema format out of range", [&](const QString& path, qint64) { overwrite(path, 44, QByteArray(4, char(0xa5))); }},
        {"truncated to one page", [](const QString& path, qint64) { ASSERT_TRUE(QFile::resize(path, 4096)); }},
        {"truncated to eight pages", [](const QString& path, qint64) { ASSERT_TRUE(QFile::resize(path, 8 * 4096)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = folderWithMeetings();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        { DatabaseManager second(folder); second.initializeDatabase(); }
        const QByteArray good = readAll(backup);
        c.damage(path, QFileInfo(path).size());
        const QByteArray damaged = readAll(path);

        DatabaseManager manager(folder);
        EXPECT_THROW(manager.initializeDatabase(), AppError);
        const std::optional<QString> told = manager.initializationError();
        ASSERT_TRUE(told.has_value());
        EXPECT_TRUE(told->startsWith(QStringLiteral("Your transcripts database is damaged ("))) << told->toStdString();
        EXPECT_TRUE(told->endsWith(QStringLiteral("The last good backup was kept as kelvara.db.pre-migrate-backup.")))
            << told->toStdString();
        EXPECT_EQ(readAll(path), damaged);
        EXPECT_EQ(readAll(backup), good);
        EXPECT_EQ(meetingsIn(backup), 5);
    }
}

// A user who records the next call before restoring (restoring means quitting Kelvara and copying
// a file by hand) must not see the backup the warning named replaced by a one-meeting copy: it is
// set aside under a dated name of its own, and the backup follows the database again.
TEST(DatabaseManager, ABackupSetAsideOutlivesTheNextMeetingsAndStarts)
{
    const std::pair<const char*, std::function<void(const QString&)>> losses[] = {
        {"emptied", [](const QString& path) { writeFile(path, QByteArray()); }},
        {"deleted", [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); }},
        {"replaced by a database without tables", replaceWithTablelessDatabase},
    };
    for (const auto& [name, lose] : losses) {
        SCOPED_TRACE(name);
        ManualClock clock;
        const QString folder = folderWithMeetings();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        { DatabaseManager second(folder, clock); second.initializeDatabase(); }
        const std::string good = contentOf(backup);
        ASSERT_EQ(meetingsIn(backup), 5);
        lose(path);
        const QString kept = folder + QLatin1Char('/') + keptName(clock);
        const QString reason = QLatin1String(name) == QLatin1String("replaced by a database without tables")
            ? QStringLiteral("Your transcripts database has no meetings table.")
            : foundEmpty;

        {
            DatabaseManager found(folder, clock);
            found.initializeDatabase();
            EXPECT_EQ(found.startWarning(), keptWarning(reason, keptName(clock), folder));
            EXPECT_EQ(found.keptCopies(), QStringList{keptName(clock)});
            addMeetings(*found.database(), 1);
        }
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            clock.advance(3600 * 1000);
            DatabaseManager manager(folder, clock);
            manager.initializeDatabase();
            EXPECT_EQ(manager.startWarning(), keptWarning(foundEmptyEarlier, QFileInfo(kept).fileName(), folder));
            EXPECT_EQ(contentOf(kept), good);
            EXPECT_EQ(fileMode(kept), 0600);
            EXPECT_EQ(meetingsIn(backup), 1) << "the backup follows the database again";
        }
    }
}

// Another program's database in our file's place, with a meetings table of its own or without one,
// is not ours to back up or migrate: the start stops, both files stay as they are, and the text says
// where the user's transcripts are and how to put them back, which then works.
TEST(DatabaseManager, AnotherProgramsDatabaseInItsPlaceIsLeftAsItIsAndTheBackupsAreNamed)
{
    ManualClock clock;
    struct Case {
        const char* name;
        std::function<void(const QString& path)> replace;
        bool hasBackup;
        bool hasKeptCopy;
        QString told; // %1 the data folder, %2 the name of the copy set aside
        QString restoreFrom; // the copy the user puts in the database's place, as the text says
        qint64 meetingsAfter;
    };
    const QString leftAsItIs = QStringLiteral(
        "The file kelvara.db in %1 is another program's database, not your transcripts, so Kelvara left it as it is.");
    const Case cases[] = {
        {"with a meetings table", replaceWithForeignMeetings, true, false,
         leftAsItIs + QStringLiteral(" Your transcripts' last backup was kept as kelvara.db.pre-migrate-backup: to restore "
                                     "it, move kelvara.db elsewhere, copy the backup in its place and choose Retry."),
         QStringLiteral("kelvara.db.pre-migrate-backup"), 5},
        {"without a meetings table", replaceWithForeignDatabase, true, false,
         leftAsItIs + QStringLiteral(" Your transcripts' last backup was kept as kelvara.db.pre-migrate-backup: to restore "
                                     "it, move kelvara.db elsewhere, copy the backup in its place and choose Retry."),
         QStringLiteral("kelvara.db.pre-migrate-backup"), 5},
        {"without a meetings table, beside a copy set aside earlier", replaceWithForeignDatabase, true, true,
         leftAsItIs + QStringLiteral(" Your transcripts' backups were kept as %2 and kelvara.db.pre-migrate-backup: to "
                                     "restore one, move kelvara.db elsewhere, copy that backup in its place and choose Retry."),
         keptName(clock), 5},
        {"with a meetings table, before any backup", replaceWithForeignMeetings, false, false,
         leftAsItIs + QStringLiteral(" To start with a new database, move it elsewhere and choose Retry."), QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = c.hasBackup ? folderWithMeetings() : makeTempDir();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        const QString kept = folder + QLatin1Char('/') + keptName(clock);
        if (c.hasBackup) {
            DatabaseManager second(folder, clock);
            second.initializeDatabase();
            if (c.hasKeptCopy) {
                ASSERT_TRUE(QFile::copy(backup, kept));
            }
        } else {
            ASSERT_TRUE(QDir().mkpath(folder));
            writeFile(path, QByteArray());
        }
        const QByteArray good = readAll(backup);
        c.replace(path);
        const QByteArray foreign = readAll(path);

        DatabaseManager manager(folder, clock);
        for (int attempt = 0; attempt < 2; ++attempt) { // the start, then a Retry with nothing done
            EXPECT_THROW(manager.initializeDatabase(), AppError);
            EXPECT_EQ(manager.initializationError(), c.told.arg(folder, keptName(clock)));
            expectNotInitialized(manager);
            EXPECT_EQ(readAll(path), foreign) << "neither migrated nor written";
            EXPECT_EQ(readAll(backup), good);
            EXPECT_EQ(manager.keptCopies(), c.hasKeptCopy ? QStringList{keptName(clock)} : QStringList());
        }

        // As the text says: the other file moved away, a backup copied in its place, Retry.
        ASSERT_TRUE(QFile::rename(path, folder + QStringLiteral("/theirs.db")));
        if (!c.restoreFrom.isEmpty()) {
            ASSERT_TRUE(QFile::copy(folder + QLatin1Char('/') + c.restoreFrom, path));
        }
        EXPECT_NO_THROW(manager.initializeDatabase());
        if (!manager.databaseIfOpen())
            continue;
        EXPECT_EQ(manager.startWarning(), std::nullopt);
        EXPECT_EQ(manager.keptCopies(), QStringList()) << "a copy restored has done its work";
        EXPECT_EQ(manager.database()->read([](SQLite::Database& db) { return countRows(db, "meetings"); }), c.meetingsAfter);
        EXPECT_EQ(readAll(folder + QStringLiteral("/theirs.db")), foreign);
    }
}

// The copy set aside stays until the user has dealt with it: copied or moved back over the database,
// or deleted. A copy restored is the database and its backup from then on, so it goes.
TEST(DatabaseManager, ACopySetAsideGoesOnlyOnceTheUserRestoredOrDeletedIt)
{
    const std::pair<const char*, std::function<void(const QString& path, const QString& kept)>> dealings[] = {
        {"copied back", [](const QString& path, const QString& kept) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::copy(kept, path));
         }},
        {"moved back", [](const QString& path, const QString& kept) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QFile::rename(kept, path));
         }},
        {"deleted", [](const QString&, const QString& kept) { ASSERT_TRUE(QFile::remove(kept)); }},
    };
    for (const auto& [name, dealWith] : dealings) {
        SCOPED_TRACE(name);
        ManualClock clock;
        const QString folder = folderWithMeetings();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        { DatabaseManager second(folder, clock); second.initializeDatabase(); }
        writeFile(path, QByteArray());
        {
            DatabaseManager emptied(folder, clock);
            emptied.initializeDatabase();
            addMeetings(*emptied.database(), 1);
        }
        { DatabaseManager later(folder, clock); later.initializeDatabase(); }
        const QString kept = folder + QLatin1Char('/') + keptName(clock);
        ASSERT_EQ(meetingsIn(kept), 5);

        dealWith(path, kept);
        for (int start = 0; start < 2; ++start) {
            DatabaseManager manager(folder, clock);
            manager.initializeDatabase();
            EXPECT_EQ(manager.startWarning(), std::nullopt);
            EXPECT_EQ(manager.keptCopies(), QStringList());
        }
        EXPECT_EQ(meetingsIn(path), QLatin1String(name) == QLatin1String("deleted") ? 1 : 5);
        EXPECT_EQ(meetingsIn(backup), meetingsIn(path));
    }
}

// Copies do not pile up: an emptying whose backup holds no meeting keeps nothing, and a later one
// leaves the first copy where it was.
TEST(DatabaseManager, ALaterEmptyingKeepsTheFirstCopyAndAnEmptyBackupIsNeverSetAside)
{
    ManualClock clock;
    const QString folder = folderWithMeetings();
    const QString path = folder + QStringLiteral("/kelvara.db");
    const auto start = [&] {
        auto manager = std::make_unique<DatabaseManager>(folder, clock);
        manager->initializeDatabase();
        return manager;
    };
    start();
    writeFile(path, QByteArray());
    start();
    start(); // the backup now follows the empty database
    writeFile(path, QByteArray());
    EXPECT_EQ(start()->keptCopies(), QStringList{keptName(clock)});

    addMeetings(*start()->database(), 2);
    start();
    writeFile(path, QByteArray());
    const auto second = start();
    const QStringList both{keptName(clock), keptName(clock, 2)};
    EXPECT_EQ(second->keptCopies(), both);
    EXPECT_EQ(second->startWarning(),
              QStringLiteral("Your transcripts database is empty. Its backups were kept as %1 and %2 in %3: to restore "
                             "one, quit Kelvara and copy it over kelvara.db; delete them once you no longer need them.")
                  .arg(both[0], both[1], folder));
    EXPECT_EQ(meetingsIn(folder + QLatin1Char('/') + both[0]), 5);
    EXPECT_EQ(meetingsIn(folder + QLatin1Char('/') + both[1]), 2);
}

// Meetings the user deleted do not live on in the backup, nor in a copy set aside.
TEST(DatabaseManager, MeetingsDeletedInTheAppLeaveTheBackup)
{
    const QString folder = folderWithMeetings();
    const QString backup = folder + QStringLiteral("/kelvara.db") + DatabaseManager::backupSuffix();
    {
        DatabaseManager manager(folder);
        manager.initializeDatabase();
        manager.database()->write([](SQLite::Database& db) { db.exec("DELETE FROM meetings"); });
    }
    for (int start = 0; start < 2; ++start) {
        DatabaseManager manager(folder);
        manager.initializeDatabase();
        EXPECT_EQ(manager.startWarning(), std::nullopt);
        EXPECT_EQ(manager.keptCopies(), QStringList());
        EXPECT_EQ(meetingsIn(backup), 0);
    }
}

// When the backup cannot be set aside, going on would migrate the empty file and let the next start
// take it for the user's own: the start fails instead, and says so. It cannot when every dated name
// is taken, or when the system refuses the rename: root writes through permission bits, so for root
// the file is marked immutable, for another user the folder is made read-only.
TEST(DatabaseManager, ABackupThatCannotBeSetAsideStopsTheStartAndLosesNothing)
{
    struct Case {
        const char* name;
        // Puts the obstacle in place (on) or takes it away; false when it cannot.
        std::function<bool(const QString& folder, const ManualClock& clock, bool on)> obstruct;
        const char* why;
    };
    const Case cases[] = {
        {"every dated name taken",
         [](const QString& folder, const ManualClock& clock, bool on) {
             bool ok = true;
             for (int n = 1; n < 1000; ++n) {
                 const QString taken = folder + QLatin1Char('/') + keptName(clock, n);
                 ok = (on ? QDir().mkdir(taken) : QDir().rmdir(taken)) && ok;
             }
             return ok;
         },
         "File exists"},
        {"the rename refused",
         [](const QString& folder, const ManualClock&, bool on) {
             if (::geteuid() != 0)
                 return setFileMode(folder, on ? 0500 : 0700);
             const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/kelvara.db.pre-migrate-backup")).constData(),
                                   O_RDONLY | O_CLOEXEC);
             int flags = 0;
             bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
             flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
             ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         },
         ::geteuid() == 0 ? "Operation not permitted" : "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        const QString folder = folderWithMeetings();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        { DatabaseManager second(folder, clock); second.initializeDatabase(); }
        const QByteArray good = readAll(backup);
        writeFile(path, QByteArray());
        if (!c.obstruct(folder, clock, true)) {
            c.obstruct(folder, clock, false);
            KELVARA_REQUIRE_STARTED(false, QStringLiteral("%1: not possible on this file system").arg(QLatin1String(c.name)));
        }

        DatabaseManager manager(folder, clock);
        EXPECT_THROW(manager.initializeDatabase(), AppError);
        ASSERT_TRUE(c.obstruct(folder, clock, false));
        ASSERT_TRUE(manager.initializationError().has_value());
        EXPECT_EQ(*manager.initializationError(),
                  QStringLiteral("Your transcripts database holds no meetings, and its last backup "
                                 "kelvara.db.pre-migrate-backup could not be set aside (%1). Both were left as they are.")
                      .arg(QLatin1String(c.why)));
        EXPECT_EQ(QFileInfo(path).size(), 0) << "nothing migrated";
        EXPECT_EQ(readAll(backup), good);

        manager.initializeDatabase(); // Retry, once the file can move
        EXPECT_EQ(manager.keptCopies(), QStringList{keptName(clock)});
        EXPECT_EQ(meetingsIn(folder + QLatin1Char('/') + keptName(clock)), 5);
    }
}

// A backup the previous version held (marked by a file beside it) is set aside like any other.
TEST(DatabaseManager, ABackupHeldByThePreviousVersionIsSetAside)
{
    ManualClock clock;
    const QString folder = folderWithMeetings();
    const QString path = folder + QStringLiteral("/kelvara.db");
    const QString backup = path + DatabaseManager::backupSuffix();
    { DatabaseManager second(folder, clock); second.initializeDatabase(); }
    const std::string good = contentOf(backup);
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("DELETE FROM meetings");
    }
    writeFile(backup + QStringLiteral(".held"), "held\n");

    DatabaseManager manager(folder, clock);
    manager.initializeDatabase();
    EXPECT_EQ(manager.keptCopies(), QStringList{keptName(clock)});
    EXPECT_EQ(contentOf(folder + QLatin1Char('/') + keptName(clock)), good);
    EXPECT_EQ(manager.startWarning(), keptWarning(foundEmptyEarlier, keptName(clock), folder));
    EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral(".held")));
    EXPECT_EQ(meetingsIn(backup), 0);
}

// Told at start, not at the first save that fails. Root writes through permission bits, so there a
// read-only bind mount stands in for the read-only folder.
TEST(DatabaseManager, AReadOnlyDataFolderIsToldAtStart)
{
    const QString folder = folderWithMeetings();
    const QByteArray where = QFile::encodeName(folder);
    bool mounted = false;
    if (::geteuid() == 0) {
        mounted = ::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) == 0
            && ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!mounted)
            ::umount2(where.constData(), MNT_DETACH);
        KELVARA_REQUIRE_STARTED(mounted, QStringLiteral("cannot make a read-only bind mount here"));
    } else {
        ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    std::optional<QString> warning;
    {
        DatabaseManager readOnly(folder);
        readOnly.initializeDatabase();
        warning = readOnly.startWarning();
    }
    if (mounted)
        ::umount2(where.constData(), MNT_DETACH);
    else
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(*warning, QStringLiteral("Your data folder %1 is read-only. Kelvara can show your transcripts but can't "
                                       "save new meetings or changes.").arg(folder));
}

namespace {

// The default VFS with its sleep counted: SQLite's busy handler sleeps between its tries, so a
// count above zero shows a connection waiting for a lock.
class SleepCountingVfs {
public:
    SleepCountingVfs() : real_(sqlite3_vfs_find(nullptr))
    {
        self() = this;
        vfs_ = *real_;
        vfs_.zName = "kelvara-sleep-counting";
        vfs_.pNext = nullptr;
        vfs_.xSleep = [](sqlite3_vfs*, int micros) {
            ++self()->sleeps;
            return self()->real_->xSleep(self()->real_, micros);
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SleepCountingVfs()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
        self() = nullptr;
    }
    std::atomic<int> sleeps{0};

private:
    static SleepCountingVfs*& self()
    {
        static SleepCountingVfs* current = nullptr;
        return current;
    }
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_{};
};

} // namespace

// Another process in the middle of a write (the sqlite3 shell, a sync tool) holds the file for a
// moment; a start then waits for it instead of running the whole session without its database.
TEST(DatabaseManager, AStartWaitsForAnotherProcessWritingTheFile)
{
    const QString folder = folderWithMeetings();
    const std::string path = (folder + QStringLiteral("/kelvara.db")).toStdString();
    SleepCountingVfs vfs;
    SQLite::Database writer(path, SQLite::OPEN_READWRITE);
    writer.exec("BEGIN EXCLUSIVE");
    writer.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'Written elsewhere', 'now')");

    DatabaseManager manager(folder);
    std::atomic<bool> done{false};
    std::optional<std::string> failure;
    std::thread start([&] {
        try {
            manager.initializeDatabase();
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    // Released once the start is seen waiting (or has given up: then the test fails below).
    while (!done && vfs.sleeps == 0)
        std::this_thread::yield();
    writer.exec("COMMIT");
    start.join();

    EXPECT_EQ(failure, std::nullopt);
    EXPECT_GT(vfs.sleeps.load(), 0);
    ASSERT_NE(manager.databaseIfOpen(), nullptr);
    EXPECT_EQ(manager.database()->read([](SQLite::Database& db) {
        return scalar(db, "SELECT name FROM projects WHERE id = x'01'");
    }),
              "Written elsewhere");
}

namespace {

// The default VFS, calling back when a file whose name ends with the given text is opened.
class OpenWatchingVfs {
public:
    OpenWatchingVfs(std::string suffix, std::function<void()> onOpen)
        : real_(sqlite3_vfs_find(nullptr)), suffix_(std::move(suffix)), onOpen_(std::move(onOpen))
    {
        self() = this;
        vfs_ = *real_;
        vfs_.zName = "kelvara-open-watching";
        vfs_.pNext = nullptr;
        vfs_.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
            OpenWatchingVfs* me = self();
            const int rc = me->real_->xOpen(me->real_, name, file, flags, outFlags);
            const std::string opened = name ? name : "";
            if (rc == SQLITE_OK && opened.size() >= me->suffix_.size()
                && opened.compare(opened.size() - me->suffix_.size(), std::string::npos, me->suffix_) == 0)
                me->onOpen_();
            return rc;
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~OpenWatchingVfs()
    {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
        self() = nullptr;
    }

private:
    static OpenWatchingVfs*& self()
    {
        static OpenWatchingVfs* current = nullptr;
        return current;
    }
    sqlite3_vfs* real_;
    std::string suffix_;
    std::function<void()> onOpen_;
    sqlite3_vfs vfs_{};
};

} // namespace

namespace {

// The sqlite3 shell's answer to sql on the database at path, with no busy time-out: its exit code
// (-1 when it did not run to its end) and what it printed.
std::pair<int, QString> sqliteShell(const QString& path, const QString& sql)
{
    QProcess shell;
    shell.setProcessChannelMode(QProcess::MergedChannels);
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), QStringLiteral("-init"),
                                            QStringLiteral("/dev/null"), path, sql});
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit)
        return {-1, shell.errorString()};
    return {shell.exitCode(), QString::fromUtf8(shell.readAll())};
}

} // namespace

// A file copy taken while another process writes can mix two states of the file. The backup is
// taken under the start's read lock: a writer that comes while the copy is made has to wait, in this
// process or in another. The lock holds also when a copy set aside was first compared with the
// database: the user's restored copy has the database's size, and so may another copy.
TEST(DatabaseManager, NoWriterChangesTheDatabaseWhileItsBackupIsTaken)
{
    const std::pair<const char*, std::function<void(const QString& path, const QString& kept)>> layouts[] = {
        {"no copy set aside", [](const QString&, const QString&) {}},
        {"a copy of the database's size, one byte different",
         [](const QString& path, const QString& kept) {
             QByteArray bytes = readAll(path);
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
             writeFile(kept, bytes);
         }},
        {"a copy the user restored", [](const QString& path, const QString& kept) { ASSERT_TRUE(QFile::copy(path, kept)); }},
        {"a copy restored as a link to the database's own file",
         [](const QString& path, const QString& kept) {
             ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()), 0);
         }},
    };
    for (const auto& [name, setAside] : layouts) {
        SCOPED_TRACE(name);
        const QString folder = folderWithMeetings();
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        const QString kept = folder + QLatin1Char('/') + keptName(ManualClock());
        setAside(path, kept);
        const QByteArray keptBefore = readAll(kept);
        bool copying = false;
        std::optional<int> writerResult;
        std::pair<int, QString> otherProcess;
        {
            OpenWatchingVfs vfs(".pre-migrate-backup.partial", [&] {
                copying = true;
                otherProcess = sqliteShell(path, QStringLiteral("BEGIN EXCLUSIVE; DELETE FROM meetings; COMMIT;"));
                SQLite::Database writer(path.toStdString(), SQLite::OPEN_READWRITE); // no busy wait
                try {
                    writer.exec("DELETE FROM meetings");
                    writerResult = SQLITE_OK;
                } catch (const SQLite::Exception& error) {
                    writerResult = error.getErrorCode();
                }
            });
            DatabaseManager manager(folder);
            manager.initializeDatabase();
        }
        EXPECT_TRUE(copying) << "the backup is written through SQLite";
        EXPECT_NE(otherProcess.first, 0) << otherProcess.second.toStdString();
        EXPECT_TRUE(otherProcess.second.contains(QStringLiteral("database is locked"))) << otherProcess.second.toStdString();
        EXPECT_EQ(writerResult, SQLITE_BUSY);
        EXPECT_EQ(meetingsIn(path), 5);
        EXPECT_EQ(integrityCheckOf(backup), "ok");
        EXPECT_EQ(meetingsIn(backup), 5);
        EXPECT_EQ(fileMode(backup), 0600);
        EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral(".partial")));
        // Only a copy with the database's very bytes has been restored and goes.
        EXPECT_EQ(readAll(kept), QLatin1String(name) == QLatin1String("a copy of the database's size, one byte different")
                                     ? keptBefore
                                     : QByteArray("<missing>"));
    }
}

// A copy that cannot be written leaves the previous backup whole at its name, never a part of one.
TEST(DatabaseManager, ABackupThatCannotBeWrittenLeavesThePreviousOne)
{
    const QString folder = folderWithMeetings();
    const QString backup = folder + QStringLiteral("/kelvara.db") + DatabaseManager::backupSuffix();
    {
        DatabaseManager second(folder);
        second.initializeDatabase();
        addMeetings(*second.database(), 2);
    }
    const QByteArray previous = readAll(backup);
    ASSERT_TRUE(QDir().mkpath(backup + QStringLiteral(".partial/in the way")));

    DatabaseManager manager(folder);
    manager.initializeDatabase();
    EXPECT_EQ(readAll(backup), previous);
    EXPECT_EQ(meetingsIn(backup), 5);
    EXPECT_EQ(manager.startWarning(), std::nullopt);
}

// With the usual umask 022 every file would be readable by every user of the computer. New files
// and those an earlier version left open are made the user's alone at start.
TEST(DatabaseManager, TheDataFolderAndEverythingInItArePrivateToTheUser)
{
    ScopedUmask usual(022);
    const QString chunkFolder = QStringLiteral("/audio/0D1E5A4C-5A7C-4D5E-9F00-2B7C0E4A1B23");
    for (const bool madeBefore : {false, true}) {
        SCOPED_TRACE(madeBefore ? "left open by an earlier version" : "made now");
        const QString folder = makeTempDir() + QStringLiteral("/share/Kelvara");
        const QString path = folder + QStringLiteral("/kelvara.db");
        const QString backup = path + DatabaseManager::backupSuffix();
        if (madeBefore) {
            {
                auto db = openDatabase((QDir().mkpath(folder), path));
                applyMigrations(*db, allMigrations());
            }
            ASSERT_TRUE(QFile::copy(path, backup));
            ASSERT_TRUE(QDir().mkpath(folder + chunkFolder));
            writeFile(folder + chunkFolder + QStringLiteral("/chunk_000.wav"), "RIFF");
            for (const QString& open : {folder, folder + QStringLiteral("/audio"), folder + chunkFolder})
                ASSERT_TRUE(setFileMode(open, 0755));
            for (const QString& open : {path, backup, folder + chunkFolder + QStringLiteral("/chunk_000.wav")})
                ASSERT_TRUE(setFileMode(open, 0644));
        }
        DatabaseManager manager(folder);
        manager.initializeDatabase();
        addMeetings(*manager.database(), 1);
        int journalMode = -1;
        manager.database()->write([&](SQLite::Database& db) {
            db.exec("DELETE FROM meetings");
            journalMode = fileMode(path + QStringLiteral("-journal"));
        });
        manager.close();
        { DatabaseManager again(folder); again.initializeDatabase(); } // makes the backup when new

        EXPECT_EQ(fileMode(folder), 0700);
        EXPECT_EQ(fileMode(path), 0600);
        EXPECT_EQ(journalMode, 0600);
        EXPECT_EQ(fileMode(backup), 0600);
        if (madeBefore) {
            EXPECT_EQ(fileMode(folder + QStringLiteral("/audio")), 0700);
            EXPECT_EQ(fileMode(folder + chunkFolder), 0700);
            EXPECT_EQ(fileMode(folder + chunkFolder + QStringLiteral("/chunk_000.wav")), 0600);
        }
    }
}

TEST(DatabaseManager, NonDatabaseFileFailsLeavesTheFileAndRetrySucceedsAfterAFix)
{
    const QString folder = makeTempDir();
    const QString path = folder + QStringLiteral("/kelvara.db");
    QByteArray junk;
    for (int i = 0; i < 300; ++i)
        junk += "These are my notes, not a database. ";
    writeFile(path, junk);

    DatabaseManager manager(folder);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(manager.initializeDatabase(), AppError);
        ASSERT_TRUE(manager.initializationError().has_value());
        EXPECT_EQ(*manager.initializationError(), QStringLiteral("Your transcripts database is damaged (file is not a database)."));
        expectNotInitialized(manager);
        EXPECT_EQ(readAll(path), junk);
    }

    QFile::rename(path, path + QStringLiteral(".saved"));
    manager.initializeDatabase();
    EXPECT_EQ(manager.initializationError(), std::nullopt);
    EXPECT_EQ(manager.database()->read([](SQLite::Database& db) { return countRows(db, "app_settings"); }), 1);
    EXPECT_EQ(readAll(path + QStringLiteral(".saved")), junk);
}

TEST(DatabaseManager, FailingMigrationKeepsEarlierOnesDropsTheConnectionAndKeepsTheBackup)
{
    const QString folder = makeTempDir();
    const QString path = folder + QStringLiteral("/kelvara.db");
    {
        // Tables present but no record of the migrations: v3 meets its column already there.
        auto db = openDatabase(path);
        applyMigrations(*db, allMigrations());
        db->exec("DROP TABLE kelvara_migrations");
    }
    const std::string before = contentOf(path);
    DatabaseManager manager(folder);
    EXPECT_THROW(manager.initializeDatabase(), SQLite::Exception);
    EXPECT_TRUE(manager.initializationError()->contains(QStringLiteral("duplicate column name: folder_path")));
    expectNotInitialized(manager);
    EXPECT_EQ(contentOf(path + DatabaseManager::backupSuffix()), before);
    auto db = openDatabase(path);
    EXPECT_EQ(appliedMigrations(*db), (std::vector<std::string>{"v1", "v2_indexes"}));
}

TEST(DatabaseManager, BackupPathThatCannotBeReplacedIsIgnored)
{
    const QString folder = makeTempDir();
    const QString blocker = folder + QStringLiteral("/kelvara.db.pre-migrate-backup");
    ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/inside")));
    DatabaseManager manager(folder);
    manager.initializeDatabase();
    EXPECT_EQ(manager.lastAppliedMigrationCount(), 12);
    EXPECT_TRUE(QFileInfo(blocker).isDir());
}

TEST(DatabaseManager, FolderProblemsAreReported)
{
    DatabaseManager noFolder{QString()};
    try {
        noFolder.initializeDatabase();
        FAIL() << "should throw";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::noAppSupportDirectory);
        EXPECT_EQ(*noFolder.initializationError(), QStringLiteral("Could not locate Application Support directory"));
    }

    const QString file = makeTempDir() + QStringLiteral("/plain-file");
    writeFile(file, "x");
    DatabaseManager underAFile(file + QStringLiteral("/Kelvara"));
    EXPECT_THROW(underAFile.initializeDatabase(), AppError);
    EXPECT_TRUE(underAFile.initializationError().has_value());
    expectNotInitialized(underAFile);
}

TEST(DatabaseManager, OverlappingInitialisationsMigrateOnce)
{
    const QString folder = makeTempDir();
    DatabaseManager manager(folder);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { manager.initializeDatabase(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(manager.database()->read([](SQLite::Database& db) { return appliedMigrations(db).size(); }), 12u);
    EXPECT_EQ(manager.database()->read([](SQLite::Database& db) { return countRows(db, "ai_providers"); }), 1);
}

class Blocks : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<DatabaseManager>(makeTempDir());
        manager->initializeDatabase();
        queue = manager->database();
    }
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;
};

TEST_F(Blocks, WriteBlockIsOneTransactionRolledBackWhenItThrows)
{
    EXPECT_THROW(queue->write([](SQLite::Database& db) {
        db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'A', 'now')");
        db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'02', 'B', 'now')");
        throw std::runtime_error("stop");
    }),
        std::runtime_error);
    EXPECT_EQ(queue->read([](SQLite::Database& db) { return countRows(db, "projects"); }), 0);
    const int n = queue->write([](SQLite::Database& db) {
        db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'A', 'now')");
        return 7;
    });
    EXPECT_EQ(n, 7);
    EXPECT_EQ(queue->read([](SQLite::Database& db) { return countRows(db, "projects"); }), 1);
}

TEST_F(Blocks, ReadBlockRefusesWritesAndTheConnectionStaysWritable)
{
    EXPECT_THROW(queue->read([](SQLite::Database& db) {
        db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'A', 'now')");
    }),
        SQLite::Exception);
    queue->write([](SQLite::Database& db) { db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'A', 'now')"); });
    EXPECT_EQ(queue->read([](SQLite::Database& db) { return countRows(db, "projects"); }), 1);
}

TEST_F(Blocks, NestedBlockThrowsInsteadOfWaitingForever)
{
    EXPECT_THROW(queue->read([&](SQLite::Database&) { return queue->read([](SQLite::Database&) { return 1; }); }),
        std::logic_error);
    EXPECT_THROW(queue->write([&](SQLite::Database&) { queue->write([](SQLite::Database&) {}); }), std::logic_error);
    EXPECT_EQ(queue->read([](SQLite::Database&) { return 2; }), 2);
}

TEST_F(Blocks, BlocksFromManyThreadsAreSerialised)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                queue->write([&](SQLite::Database& db) {
                    Meeting m{.id = QUuid::createUuid(), .title = QStringLiteral("t%1-%2").arg(t).arg(i),
                        .startedAt = QDateTime::currentDateTimeUtc(), .audioDirectory = QStringLiteral("/a"),
                        .createdAt = QDateTime::currentDateTimeUtc(), .updatedAt = QDateTime::currentDateTimeUtc()};
                    m.insert(db);
                });
                queue->read([](SQLite::Database& db) { return Meeting::recentFirst(db).size(); });
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(queue->read([](SQLite::Database& db) { return countRows(db, "meetings"); }), 100);
}

TEST_F(Blocks, AWriteWaitsForAnotherProcessReadingTheFile)
{
    const std::string path = manager->databasePath().toStdString();
    SQLite::Database reader(path, SQLite::OPEN_READWRITE);
    reader.exec("BEGIN");
    reader.execAndGet("SELECT count(*) FROM projects");

    std::atomic<bool> done{false};
    bool stored = false;
    std::thread writer([&] {
        try {
            queue->write([](SQLite::Database& db) {
                db.exec("INSERT INTO projects (id, name, created_at) VALUES (x'01', 'A', 'now')");
            });
            stored = true;
        } catch (const std::exception&) {
        }
        done = true;
    });

    // The writer holds its reserved lock while it waits for the reader; a probe that cannot take one
    // shows it got there. Only then does the reader let go.
    SQLite::Database probe(path, SQLite::OPEN_READWRITE);
    bool writerWaiting = false;
    for (int i = 0; i < 1000000 && !done && !writerWaiting; ++i) {
        try {
            probe.exec("BEGIN IMMEDIATE");
            probe.exec("ROLLBACK");
            std::this_thread::yield();
        } catch (const SQLite::Exception&) {
            writerWaiting = true;
        }
    }
    reader.exec("COMMIT");
    writer.join();
    EXPECT_TRUE(writerWaiting);
    EXPECT_TRUE(stored);
    EXPECT_EQ(queue->read([](SQLite::Database& db) { return countRows(db, "projects"); }), 1);
}
