#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/Logging.h"
#include "core/common/PrivateFiles.h"
#include "support/FileModes.h"
#include "support/SavedLibrary.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kelvara;
using namespace kelvara::test;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// What a regular file holds; nothing for anything else, which is never opened in a way that waits.
QByteArray fileContents(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    QFile f;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    return f.readAll();
}

// Runs work in a child process and returns what it printed, or nothing when it had not finished
// by the deadline (it is killed then): a read that blocks fails the test instead of hanging it, and
// leaves no thread behind holding the log's lock.
std::optional<QByteArray> inChildWithin(Clock& clock, qint64 ms, const std::function<QByteArray()>& work)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const QByteArray printed = work();
        for (qsizetype at = 0; at < printed.size();) {
            const ssize_t n = ::write(out[1], printed.constData() + at, size_t(printed.size() - at));
            if (n <= 0)
                ::_exit(1);
            at += n;
        }
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray printed;
    bool finished = false;
    const qint64 deadline = clock.elapsedMs() + ms;
    for (qint64 left = ms; child > 0 && left > 0; left = deadline - clock.elapsedMs()) {
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, int(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            finished = n == 0;
            break;
        }
        printed.append(buffer, n);
    }
    ::close(out[0]);
    if (child <= 0)
        return std::nullopt;
    if (!finished)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return printed;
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

// Whatever takes the place of the log's folder, of "kelvara.log" or of "kelvara.log.1" is not the
// log: left there, a FIFO froze "Report an Issue…" (and every thread that logs) in the read, a
// folder or a file that could not be opened ended all logging, a folder at the old log's name
// stopped the rotation, and a link or a hard link sent lines into another file and brought that
// file's lines into a report. It is moved aside, with a line saying what went where.
TEST(Logging, WhatTakesTheLogsPlaceIsNotTheLogAndNeverStopsOrBlocksIt)
{
    enum class Thing { nothing, fifo, folder, link, hardLink, othersFile, othersFolder };
    const struct {
        const char* name;
        Thing atFolder;
        Thing atLog;
        Thing atOldLog;
    } cases[] = {
        {"a FIFO as the log", Thing::nothing, Thing::fifo, Thing::nothing},
        {"a folder as the log", Thing::nothing, Thing::folder, Thing::nothing},
        {"a link as the log", Thing::nothing, Thing::link, Thing::nothing},
        {"another user's file as the log", Thing::nothing, Thing::othersFile, Thing::nothing},
        {"a FIFO as the old log", Thing::nothing, Thing::nothing, Thing::fifo},
        {"a folder as the old log", Thing::nothing, Thing::nothing, Thing::folder},
        {"a link as the old log", Thing::nothing, Thing::nothing, Thing::link},
        {"a hard link as the log", Thing::nothing, Thing::hardLink, Thing::nothing},
        {"a hard link as the old log", Thing::nothing, Thing::nothing, Thing::hardLink},
        {"hard links as the log and the old log", Thing::nothing, Thing::hardLink, Thing::hardLink},
        {"another user's file as the old log", Thing::nothing, Thing::nothing, Thing::othersFile},
        {"a folder as the log and a FIFO as the old log", Thing::nothing, Thing::folder, Thing::fifo},
        {"another user's folder as the log's folder", Thing::othersFolder, Thing::nothing, Thing::nothing},
    };
    const QByteArray previousState = qgetenv("XDG_STATE_HOME");
    const uid_t otherUser = ::geteuid() + 4242;
    const QString now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    const QByteArray planted = now.toUtf8() + " [com.kelvara.Planted] info: a planted line\n";
    const auto theirs = [&](const QString& path) {
        return ::lchown(QFile::encodeName(path).constData(), otherUser, otherUser) == 0;
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString state = makeTempDir(QStringLiteral("state"));
        const QString outside = makeTempDir(QStringLiteral("outside"));
        const QString folder = state + QStringLiteral("/Kelvara");
        const QString log = folder + QStringLiteral("/kelvara.log");
        QStringList outsideFiles; // must never get our lines
        bool possible = true;

        const auto plant = [&](Thing thing, const QString& path) {
            const QByteArray encoded = QFile::encodeName(path);
            switch (thing) {
            case Thing::nothing: break;
            case Thing::fifo: ASSERT_EQ(::mkfifo(encoded.constData(), 0600), 0); break;
            case Thing::folder:
                ASSERT_TRUE(QDir().mkpath(path));
                writeFile(path + QStringLiteral("/notes.txt"), "kept");
                break;
            case Thing::link:
            case Thing::hardLink: {
                const QString target = outside + QLatin1Char('/') + QFileInfo(path).fileName();
                writeFile(target, planted);
                ASSERT_TRUE(setFileMode(target, thing == Thing::link ? 0666 : 0600));
                outsideFiles << target;
                if (thing == Thing::link) {
                    ASSERT_TRUE(QFile::link(target, path));
                } else {
                    ASSERT_EQ(::link(QFile::encodeName(target).constData(), encoded.constData()), 0);
                }
                break;
            }
            case Thing::othersFile:
                writeFile(path, planted);
                possible = possible && theirs(path);
                break;
            case Thing::othersFolder:
                ASSERT_TRUE(QDir().mkpath(path));
                writeFile(path + QStringLiteral("/kelvara.log"), planted);
                writeFile(path + QStringLiteral("/kelvara.log.1"), planted);
                ASSERT_TRUE(setFileMode(path, 0777));
                possible = possible && theirs(path) && theirs(path + QStringLiteral("/kelvara.log"))
                    && theirs(path + QStringLiteral("/kelvara.log.1"));
                break;
            }
        };
        plant(c.atFolder, folder);
        if (c.atFolder == Thing::nothing) {
            ASSERT_EQ(PrivateFiles::makeFolder(folder), 0);
            plant(c.atLog, log);
            plant(c.atOldLog, log + QStringLiteral(".1"));
        }
        if (!possible) {
            // Only root can give a file to another user; CI runs the tests as root.
            if (inCI())
                ADD_FAILURE() << "another user's file cannot be made without root";
            continue;
        }

        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        // A read that waits on a FIFO never ends; the bound only ends the wait for it, with room for
        // a loaded machine (a line and a read take well under a second even then).
        const qint64 blockedAfterMs = 5000;
        const QString line = QStringLiteral("[Kelvara] a line beside ") + QLatin1String(c.name);
        const auto report = inChildWithin(Clock::system(), blockedAfterMs, [&] {
            Logging::plain(line);
            return Logging::entriesSince(QDateTime::currentDateTimeUtc().addSecs(-1800)).join(QLatin1Char('\n')).toUtf8();
        });
        EXPECT_TRUE(report) << "logging a line and reading the entries for a report blocked";
        const QByteArray entries = report.value_or(QByteArray());
        EXPECT_TRUE(entries.contains(line.toUtf8())) << entries.toStdString();
        EXPECT_FALSE(entries.contains("planted")) << entries.toStdString();

        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(::lstat(QFile::encodeName(log).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(fileContents(log).contains(line.toUtf8()));
        for (const QString& file : outsideFiles)
            EXPECT_EQ(fileContents(file).toStdString(), planted.toStdString()) << file.toStdString();
        // Moved, never removed, and the log says what went where.
        const auto expectMovedAside = [&](Thing thing, const QString& name) {
            if (thing == Thing::nothing)
                return;
            EXPECT_TRUE(fileContents(log).contains(name.toUtf8() + " in ")) << fileContents(log).toStdString();
            EXPECT_TRUE(fileContents(log).contains(", not the log; it was moved to " + name.toUtf8() + ".moved-1\n"))
                << fileContents(log).toStdString();
            EXPECT_EQ(::lstat(QFile::encodeName(folder + QLatin1Char('/') + name + QStringLiteral(".moved-1")).constData(), &st), 0)
                << name.toStdString();
        };
        expectMovedAside(c.atLog, QStringLiteral("kelvara.log"));
        if (c.atLog == Thing::hardLink) {
            EXPECT_TRUE(fileContents(log).contains("was a file with another name (a hard link)"));
        }
        if (c.atLog == Thing::folder || c.atOldLog == Thing::folder) {
            // A folder in the way is moved, not emptied.
            QStringList kept;
            for (QDirIterator it(folder, {QStringLiteral("notes.txt")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
                kept << fileContents(it.next());
            EXPECT_EQ(kept, QStringList{QStringLiteral("kept")});
        }

        // A full log rotates, whatever held the old log's name.
        EXPECT_TRUE(QFile::resize(log, 5 * 1024 * 1024 + 1));
        const QString later = QStringLiteral("[Kelvara] a later line beside ") + QLatin1String(c.name);
        EXPECT_TRUE(inChildWithin(Clock::system(), blockedAfterMs, [&] {
            Logging::plain(later);
            return QByteArray();
        })) << "logging a line blocked";
        EXPECT_LT(QFileInfo(log).size(), 1024);
        EXPECT_TRUE(fileContents(log).contains(later.toUtf8()));
        EXPECT_EQ(::lstat(QFile::encodeName(log + QStringLiteral(".1")).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_GT(st.st_size, 5 * 1024 * 1024);
        EXPECT_TRUE(fileContents(log + QStringLiteral(".1")).contains(line.toUtf8()));
        expectMovedAside(c.atOldLog, QStringLiteral("kelvara.log.1"));
        for (const QString& file : outsideFiles)
            EXPECT_EQ(fileContents(file).toStdString(), planted.toStdString()) << file.toStdString();
    }
    qputenv("XDG_STATE_HOME", previousState);
}

namespace {

// What path holds: its names, and each file's bytes, below it (nothing for a missing path).
QStringList listing(const QString& path)
{
    QStringList found;
    if (QFileInfo(path).isFile())
        found << QString::fromUtf8(fileContents(path));
    for (QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString entry = it.next();
        found << entry + QLatin1Char(' ') + QString::fromUtf8(fileContents(entry));
    }
    return found;
}

} // namespace

// A link at the log's folder is the user's: with XDG_STATE_HOME the same as XDG_DATA_HOME or
// XDG_CONFIG_HOME it is the library's or the settings' folder too, and replacing it with a new empty
// folder cut the library off. It is followed when it leads to a folder of the user's that no one
// else can write; any other is left as it is, with the lines kept off the file and one stderr line
// saying so.
TEST(Logging, ALinkAtTheLogsFolderStaysAndIsFollowedOnlyToAPrivateFolderOfTheUsers)
{
    enum class Target { privateFolder, library, othersFolder, openFolder, file, missing };
    const struct {
        const char* name;
        Target target;
        bool followed;
    } cases[] = {
        {"a link to a private folder of the user's", Target::privateFolder, true},
        {"the data home's link to a library", Target::library, true},
        {"a link to another user's folder", Target::othersFolder, false},
        {"a link to a folder of the user's that others can write", Target::openFolder, false},
        {"a link to a file", Target::file, false},
        {"a dangling link", Target::missing, false},
    };
    const QByteArray previousState = qgetenv("XDG_STATE_HOME");
    const QByteArray previousData = qgetenv("XDG_DATA_HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString home = makeTempDir(QStringLiteral("home"));
        const QString target = makeTempDir(QStringLiteral("elsewhere")) + QStringLiteral("/Kelvara");
        const QString state = home + QStringLiteral("/state");
        const QString link = state + QStringLiteral("/Kelvara");
        switch (c.target) {
        case Target::privateFolder:
        case Target::othersFolder:
        case Target::openFolder:
            ASSERT_EQ(PrivateFiles::makeFolder(target), 0);
            writeFile(target + QStringLiteral("/notes.txt"), "the user's");
            break;
        case Target::library: saveLibrary(target, 3); break;
        case Target::file: writeFile(target, "the user's"); break;
        case Target::missing: break;
        }
        if (c.target == Target::openFolder) {
            ASSERT_TRUE(setFileMode(target, 0777));
        }
        if (c.target == Target::othersFolder && ::lchown(QFile::encodeName(target).constData(), 65534, 65534) != 0) {
            // Only root can give a folder to another user; CI runs the tests as root.
            if (inCI())
                ADD_FAILURE() << "another user's folder cannot be made without root";
            continue;
        }
        ASSERT_TRUE(QDir().mkpath(state));
        ASSERT_TRUE(QFile::link(target, link));
        qputenv("XDG_STATE_HOME", QFile::encodeName(state));
        if (c.target == Target::library)
            qputenv("XDG_DATA_HOME", QFile::encodeName(state));
        const QStringList before = listing(target);

        const QString errors = makeTempDir(QStringLiteral("stderr")) + QStringLiteral("/stderr");
        const QString first = QStringLiteral("[Kelvara] a first line beside ") + QLatin1String(c.name);
        const QString second = QStringLiteral("[Kelvara] a second line beside ") + QLatin1String(c.name);
        const auto report = inChildWithin(Clock::system(), 5000, [&] {
            const int fd = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, STDERR_FILENO);
            Logging::plain(first);
            Logging::plain(second);
            return Logging::entriesSince(QDateTime::currentDateTimeUtc().addSecs(-1800)).join(QLatin1Char('\n')).toUtf8();
        });
        ASSERT_TRUE(report) << "logging a line and reading the entries for a report blocked";
        const QString said = QString::fromUtf8(fileContents(errors));

        EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the link was replaced";
        EXPECT_EQ(QFile::symLinkTarget(link).toStdString(), target.toStdString());
        // The lines always reach stderr.
        EXPECT_TRUE(said.contains(first) && said.contains(second)) << said.toStdString();
        const QString why = QStringLiteral("The log is not written to a file: ") + link + QStringLiteral(" is a link to ")
            + target + QStringLiteral(", ");
        if (c.followed) {
            EXPECT_TRUE(report->contains(first.toUtf8()) && report->contains(second.toUtf8())) << report->toStdString();
            const QByteArray written = fileContents(target + QStringLiteral("/kelvara.log"));
            EXPECT_TRUE(written.contains(first.toUtf8()) && written.contains(second.toUtf8())) << written.toStdString();
            EXPECT_EQ(fileMode(target + QStringLiteral("/kelvara.log")), 0600);
            EXPECT_EQ(said.count(QStringLiteral("The log is not written to a file")), 0) << said.toStdString();
        } else {
            EXPECT_EQ(listing(target), before) << "what the link leads to was changed";
            EXPECT_FALSE(report->contains("a first line")) << report->toStdString();
            // Once, not with every line, and saying where and why.
            EXPECT_EQ(said.count(why), 1) << said.toStdString();
        }
        if (c.target == Target::library) {
            // The library is where it was, and the next start finds it there.
            EXPECT_EQ(meetingCount(AppPaths::dataFolder()), 3);
            EXPECT_TRUE(QFileInfo(link).isSymLink());
        }
        qputenv("XDG_STATE_HOME", previousState);
        qputenv("XDG_DATA_HOME", previousData);
    }
}
