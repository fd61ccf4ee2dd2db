#include "StoreTestSupport.h"

#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Migrations.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    EXPECT_EQ(QFileInfo(path + QStringLiteral(".pre-migrate-backup")).size(), 0);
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
    ASSERT_NE(before, readAll(path + DatabaseManager::backupSuffix()));

    DatabaseManager relaunch(folder);
    relaunch.initializeDatabase();
    EXPECT_EQ(relaunch.lastAppliedMigrationCount(), 0);
    EXPECT_EQ(readAll(path + DatabaseManager::backupSuffix()), before);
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
        const QByteArray before = readAll(path);
        DatabaseManager manager(folder);
        manager.initializeDatabase();
        EXPECT_EQ(manager.lastAppliedMigrationCount(), int(12 - k));
        EXPECT_EQ(readAll(path + DatabaseManager::backupSuffix()), before);
        EXPECT_EQ(manager.database()->read([](SQLite::Database& db) { return scalar(db, "SELECT name FROM projects"); }),
            "Kept");
    }
}

// A file at the database path that is not a database: SQLite's error, the file untouched,
// database() unavailable; once the file is fixed, a Retry opens it.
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
        EXPECT_THROW(manager.initializeDatabase(), SQLite::Exception);
        ASSERT_TRUE(manager.initializationError().has_value());
        EXPECT_EQ(*manager.initializationError(), QStringLiteral("file is not a database"));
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
    const QByteArray before = readAll(path);
    DatabaseManager manager(folder);
    EXPECT_THROW(manager.initializeDatabase(), SQLite::Exception);
    EXPECT_TRUE(manager.initializationError()->contains(QStringLiteral("duplicate column name: folder_path")));
    expectNotInitialized(manager);
    EXPECT_EQ(readAll(path + DatabaseManager::backupSuffix()), before);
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
