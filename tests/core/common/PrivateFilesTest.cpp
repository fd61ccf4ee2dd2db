#include "core/common/AppPaths.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/PrivateFiles.h"
#include "support/FileModes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

using namespace kelvara;
using namespace kelvara::test;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

// The settings name the user's projects, folders and display name. Written with the usual umask
// they were readable by every user of the computer.
TEST(DefaultsStore, ANewSettingsFileAndItsFolderArePrivateToTheUser)
{
    ScopedUmask usual(022);
    const QString folder = makeTempDir() + QStringLiteral("/config/Kelvara");
    const QString path = folder + QStringLiteral("/Kelvara.conf");
    DefaultsStore store(path);
    store.setString(QStringLiteral("consent.displayName"), QStringLiteral("Ada"));
    store.sync();
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(fileMode(path), 0600);
    // QSettings writes a new copy and renames it over the file: the copy keeps the mode.
    store.setString(QStringLiteral("consent.displayName"), QStringLiteral("Grace"));
    store.sync();
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(DefaultsStore(path).stringValue(QStringLiteral("consent.displayName")), QStringLiteral("Grace"));
}

TEST(DefaultsStore, TheUsersSettingsLeftOpenByAnEarlierVersionAreMadePrivateAtStart)
{
    ScopedUmask usual(022);
    const QString folder = AppPaths::configFolder();
    const QString path = folder + QStringLiteral("/Kelvara.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(path, "[consent]\ndisplayName=Ada\n");
    ASSERT_TRUE(setFileMode(folder, 0755));
    ASSERT_TRUE(setFileMode(path, 0644));

    DefaultsStore& store = DefaultsStore::shared();
    EXPECT_EQ(store.fileName(), path);
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(store.stringValue(QStringLiteral("consent/displayName")), QStringLiteral("Ada"));
    store.setBool(QStringLiteral("onboarding.completed"), true);
    store.sync();
    EXPECT_EQ(fileMode(path), 0600);
}

// Group's and others' access goes; nothing is added (a folder the user made read-only stays so),
// and nothing outside the tree is reached through a link.
TEST(PrivateFiles, ATreeLosesOthersAccessAndNothingElse)
{
    ScopedUmask usual(022);
    const QString base = makeTempDir();
    const QString tree = base + QStringLiteral("/audio");
    const QString outside = base + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/A/deeper")));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/readonly")));
    ASSERT_TRUE(QDir().mkpath(outside));
    writeFile(tree + QStringLiteral("/A/chunk_000.wav"), "RIFF");
    writeFile(tree + QStringLiteral("/A/deeper/chunk_001.wav"), "RIFF");
    writeFile(tree + QStringLiteral("/A/kept.wav"), "RIFF");
    writeFile(outside + QStringLiteral("/shared.txt"), "not ours to change");
    ASSERT_TRUE(setFileMode(tree + QStringLiteral("/A/kept.wav"), 0444));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/shared.txt"), tree + QStringLiteral("/A/link.txt")));
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/outside")));
    ASSERT_TRUE(setFileMode(tree + QStringLiteral("/readonly"), 0555));

    PrivateFiles::restrictTree(tree);

    const std::pair<const char*, int> expected[] = {
        {"/audio", 0700},
        {"/audio/A", 0700},
        {"/audio/A/deeper", 0700},
        {"/audio/A/chunk_000.wav", 0600},
        {"/audio/A/deeper/chunk_001.wav", 0600},
        {"/audio/A/kept.wav", 0400},
        {"/audio/readonly", 0500},
        {"/outside", 0755},
        {"/outside/shared.txt", 0644},
    };
    for (const auto& [path, mode] : expected)
        EXPECT_EQ(fileMode(base + QLatin1String(path)), mode) << path;
}

// A umask that takes the owner's own bits still gives folders and files the owner can use.
TEST(PrivateFiles, NewFoldersAndFilesAreTheOwnersWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
        SCOPED_TRACE(mask);
        const QString base = makeTempDir();
        int made = 0;
        QString folder;
        {
            ScopedUmask umask(mask);
            folder = base + QStringLiteral("/share/Kelvara");
            made = PrivateFiles::makeFolder(folder);
            EXPECT_TRUE(PrivateFiles::prepareFile(folder + QStringLiteral("/kelvara.db")));
        }
        EXPECT_EQ(made, 0);
        EXPECT_EQ(fileMode(base + QStringLiteral("/share")), 0700);
        EXPECT_EQ(fileMode(folder), 0700);
        EXPECT_EQ(fileMode(folder + QStringLiteral("/kelvara.db")), 0600);
    }
    const QString file = makeTempDir() + QStringLiteral("/plain");
    writeFile(file, "x");
    EXPECT_EQ(PrivateFiles::makeFolder(file + QStringLiteral("/Kelvara")), ENOTDIR);
    EXPECT_EQ(PrivateFiles::makeFolder(file), ENOTDIR);
}

// The log holds titles, paths and dictated text. Under umask 000 its folder was open to every user,
// who could put a link to a file of their own in the log's place and collect its lines.
TEST(Logging, TheLogIsTheUsersAloneAndNoLinkInItsPlaceIsFollowed)
{
    ScopedUmask open(0);
    const QByteArray previousState = qgetenv("XDG_STATE_HOME");
    const QString state = makeTempDir(QStringLiteral("state"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    const QString folder = AppPaths::stateFolder();
    const QString log = Logging::logFilePath();

    Logging::plain(QStringLiteral("[Kelvara] first line"));
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_EQ(fileMode(log), 0600);

    // What an earlier version left: an open folder, and another user's file linked in as the log.
    const QString theirs = makeTempDir(QStringLiteral("other-user")) + QStringLiteral("/collected");
    writeFile(theirs, "");
    ASSERT_TRUE(setFileMode(folder, 0777));
    ASSERT_TRUE(QFile::remove(log));
    ASSERT_TRUE(QFile::link(theirs, log));
    // A later start of the process finds the folder as it was left.
    qputenv("XDG_STATE_HOME", QFile::encodeName(makeTempDir(QStringLiteral("elsewhere"))));
    Logging::plain(QStringLiteral("[Kelvara] elsewhere"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    Logging::plain(QStringLiteral("[Kelvara] a private title"));

    QFile collected(theirs);
    ASSERT_TRUE(collected.open(QIODevice::ReadOnly));
    EXPECT_TRUE(collected.readAll().isEmpty());
    EXPECT_EQ(fileMode(folder), 0700);
    EXPECT_FALSE(QFileInfo(log).isSymLink());
    EXPECT_EQ(fileMode(log), 0600);
    QFile written(log);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("a private title"));
    qputenv("XDG_STATE_HOME", previousState);
}

// Uninstall deletes the log's folder; a line logged after that must not bring the log back.
TEST(Logging, NoLineReachesTheFileOnceFileWritingHasStopped)
{
    EXPECT_EXIT(
        {
            const QString log = Logging::logFilePath();
            Logging::plain(QStringLiteral("[Kelvara] before"));
            Logging::stopFileWriting();
            QDir(AppPaths::stateFolder()).removeRecursively();
            Logging::plain(QStringLiteral("[Kelvara] after"));
            std::exit(QFileInfo::exists(AppPaths::stateFolder()) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}
