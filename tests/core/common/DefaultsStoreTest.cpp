#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QSettings>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace kelvara;

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The lines logged while it lives.
class LoggedLines {
public:
    LoggedLines()
    {
        {
            std::lock_guard lock(mutex());
            lines().clear();
        }
        previous_ = qInstallMessageHandler(&LoggedLines::handle);
    }
    ~LoggedLines() { qInstallMessageHandler(previous_); }
    static QString all()
    {
        std::lock_guard lock(mutex());
        return lines().join(QLatin1Char('\n'));
    }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        std::lock_guard lock(mutex());
        lines() << message;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    QtMessageHandler previous_;
};

// The settings a user who finished onboarding has: what a lost file would take from them.
void fillUsersSettings(DefaultsStore& store)
{
    store.setBool(QStringLiteral("legal.acknowledged"), true);
    store.setBool(QStringLiteral("onboarding.completed"), true);
    store.setBool(QStringLiteral("dictation.enabled"), true);
    store.setStringList(QStringLiteral("vocabulary.words"), {QStringLiteral("Kubernetes"), QStringLiteral("Ngozi")});
    store.setStringList(QStringLiteral("vocabulary.single"), {QStringLiteral("Anaïs")});
    store.setStringList(QStringLiteral("vocabulary.none"), {});
    store.setInt(QStringLiteral("dictation.cleanupLevel"), 2);
    store.setBool(QStringLiteral("meetingDetection.autoDetect"), false);
    store.setString(QStringLiteral("consent/displayName"), QStringLiteral("Ada Lovelace"));
}

void expectUsersSettings(const DefaultsStore& store)
{
    EXPECT_TRUE(store.boolValue(QStringLiteral("legal.acknowledged")));
    EXPECT_TRUE(store.boolValue(QStringLiteral("onboarding.completed")));
    EXPECT_TRUE(store.boolValue(QStringLiteral("dictation.enabled")));
    EXPECT_EQ(store.stringList(QStringLiteral("vocabulary.words")), QStringList({QStringLiteral("Kubernetes"), QStringLiteral("Ngozi")}));
    EXPECT_EQ(store.stringList(QStringLiteral("vocabulary.single")), QStringList{QStringLiteral("Anaïs")});
    EXPECT_EQ(store.stringList(QStringLiteral("vocabulary.none")), QStringList{});
    EXPECT_EQ(store.intValue(QStringLiteral("dictation.cleanupLevel")), 2);
    EXPECT_FALSE(store.boolValue(QStringLiteral("meetingDetection.autoDetect"), true));
    EXPECT_EQ(store.stringValue(QStringLiteral("consent/displayName")), QStringLiteral("Ada Lovelace"));
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

// What a crash or a bad disk leaves of a settings file.
QByteArray cutInside(const QByteArray& text, const QByteArray& after) { return text.left(text.indexOf(after) + after.size()); }
QByteArray nulBytes(qsizetype size) { return QByteArray(size, '\0'); }
QByteArray randomBytes(qsizetype size)
{
    std::mt19937 random(72);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random() & 0xff);
    return bytes;
}

} // namespace

// Stored files are read by QSettings, and files written by earlier versions came from it: the
// store writes every kind of value it keeps exactly as QSettings does, and reads it back the same.
TEST(DefaultsStore, WritesItsFileByteForByteAsQSettingsDoes)
{
    const QVariantMap values = {
        {QStringLiteral("flag.on"), true},
        {QStringLiteral("flag.off"), false},
        {QStringLiteral("count"), qint64(-9007199254740993LL)},
        {QStringLiteral("ratio"), 0.1},
        {QStringLiteral("huge"), 1e21},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("spaces"), QStringLiteral("  padded  ")},
        {QStringLiteral("punctuation"), QStringLiteral("a;b,c=d \"quoted\" back\\slash")},
        {QStringLiteral("controls"), QStringLiteral("line\nnext\ttab\r\a\b\f\v\x01")},
        {QStringLiteral("nul"), QString::fromUtf16(u"a\0" "1b", 4)},
        {QStringLiteral("unicode"), QStringLiteral("Zoë — 日本語 🎙️")},
        {QStringLiteral("at"), QStringLiteral("@List:one")},
        {QStringLiteral("list"), QStringList{QStringLiteral("a, b"), QStringLiteral("@c"), QStringLiteral(" d "), QString()}},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\x7f\x80\xff" "abc) ,", 12)},
        {QStringLiteral("with space"), QStringLiteral("x")},
        {QStringLiteral("ключ"), QStringLiteral("y")},
        {QStringLiteral("consent/displayName"), QStringLiteral("Ada")},
        {QStringLiteral("deep/er/key"), qint64(3)},
    };
    const QString folder = test::makeTempDir();
    {
        QSettings reference(folder + QStringLiteral("/reference.conf"), QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            reference.setValue(it.key(), it.value());
        reference.sync();
        ASSERT_EQ(reference.status(), QSettings::NoError);
    }
    const QString path = folder + QStringLiteral("/store.conf");
    {
        DefaultsStore store(path);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            const QVariant& v = it.value();
            switch (v.typeId()) {
            case QMetaType::Bool: store.setBool(it.key(), v.toBool()); break;
            case QMetaType::LongLong: store.setInt(it.key(), v.toLongLong()); break;
            case QMetaType::Double: store.setDouble(it.key(), v.toDouble()); break;
            case QMetaType::QStringList: store.setStringList(it.key(), v.toStringList()); break;
            case QMetaType::QByteArray: store.setData(it.key(), v.toByteArray()); break;
            default: store.setString(it.key(), v.toString()); break;
            }
        }
        ASSERT_TRUE(store.sync());
    }
    const QByteArray expected = fileBytes(folder + QStringLiteral("/reference.conf"));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(fileBytes(path), expected);

    const QSettings reread(path, QSettings::IniFormat);
    DefaultsStore reopened(path);
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(reread.value(it.key()).toString(), it.value().toString());
        EXPECT_EQ(reopened.data(it.key()), it.value().toByteArray());
    }
    EXPECT_EQ(reopened.stringList(QStringLiteral("list")), values.value(QStringLiteral("list")).toStringList());
}

// A disk that fills while the settings are written: the write fails part-way. The file keeps every
// setting it had; the change is kept and saved once writing works (at the next change, on the
// retry timer, or when the store ends), and the user is told once per spell of failures.
TEST(DefaultsStore, ASaveThatFailsPartWayLeavesTheFileAsItWasAndIsSavedOnceWritingWorks)
{
    const QString folder = test::makeTempDir(QStringLiteral("config"));
    const QString path = folder + QStringLiteral("/Kelvara.conf");
    ManualClock clock;
    bool diskFull = false;
    auto write = [&diskFull](QFileDevice& file, const QByteArray& bytes) -> qint64 {
        if (!diskFull)
            return file.write(bytes);
        // The first half reaches the disk; then there is no room.
        const qint64 written = file.write(bytes.left(bytes.size() / 2));
        errno = ENOSPC;
        return written;
    };
    QList<DefaultsStore::SaveFailure> told;

    auto store = std::make_unique<DefaultsStore>(path, clock, write);
    store->setSaveFailureHandler([&told](const DefaultsStore::SaveFailure& failure) { told << failure; });
    fillUsersSettings(*store);
    ASSERT_TRUE(store->sync());
    const QByteArray saved = fileBytes(path);
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(fileBytes(path + QStringLiteral(".bak")), saved);

    diskFull = true;
    store->setBool(QStringLiteral("meetingDetection.autoDetect"), true);
    EXPECT_FALSE(store->sync());
    EXPECT_EQ(fileBytes(path), saved);
    EXPECT_TRUE(store->hasUnsavedChanges());
    // Nothing half-written is left beside it.
    EXPECT_EQ(filesIn(folder), QStringList({QStringLiteral("Kelvara.conf"), QStringLiteral("Kelvara.conf.bak")}));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].diskFull());
    EXPECT_EQ(told[0].systemError, ENOSPC);

    // Tried again at the next change and on the timer, still failing: the user is not told again.
    store->setString(QStringLiteral("dictation.language"), QStringLiteral("en-GB"));
    clock.advance(0);
    clock.advance(DefaultsStore::retryIntervalMs);
    EXPECT_EQ(fileBytes(path), saved);
    EXPECT_EQ(told.size(), 1);
    // What the store holds is what the user set, saved or not.
    EXPECT_TRUE(store->boolValue(QStringLiteral("meetingDetection.autoDetect")));

    // Space comes back: the timer's next try saves both changes.
    diskFull = false;
    clock.advance(DefaultsStore::retryIntervalMs);
    EXPECT_FALSE(store->hasUnsavedChanges());
    {
        DefaultsStore reopened(path);
        EXPECT_TRUE(reopened.boolValue(QStringLiteral("meetingDetection.autoDetect")));
        EXPECT_EQ(reopened.stringValue(QStringLiteral("dictation.language")), QStringLiteral("en-GB"));
        EXPECT_TRUE(reopened.boolValue(QStringLiteral("onboarding.completed")));
    }

    // A later spell of failures is told again; a change still failing at the end is saved then
    // when the disk has room by that time.
    diskFull = true;
    store->setInt(QStringLiteral("kelvara.recordingCount"), 7);
    clock.advance(0);
    EXPECT_EQ(told.size(), 2);
    diskFull = false;
    store.reset();
    EXPECT_EQ(fileBytes(path + QStringLiteral(".bak")), fileBytes(path));
    DefaultsStore reopened(path);
    EXPECT_EQ(reopened.intValue(QStringLiteral("kelvara.recordingCount")), 7);
    EXPECT_TRUE(reopened.boolValue(QStringLiteral("meetingDetection.autoDetect")));
}

// What a start finds in the settings file's place, and what it then uses.
TEST(DefaultsStore, AStartThatFindsTheFileEmptyOrUnreadableSaysSoAndUsesTheLastGoodCopy)
{
    QByteArray good;
    {
        const QString path = test::makeTempDir() + QStringLiteral("/Kelvara.conf");
        DefaultsStore store(path);
        fillUsersSettings(store);
        store.sync();
        good = fileBytes(path);
    }
    ASSERT_FALSE(good.isEmpty());
    const QByteArray other = "[General]\nonboarding.completed=false\n";
    // Cut inside a key (a line without '=') and inside a value (a line that reads, but short).
    const QByteArray cutKey = cutInside(good, "meetingDetection.auto");
    const QByteArray cutValue = cutInside(good, "displayName=Ada Lov");
    const QByteArray nuls = nulBytes(good.size());
    // Blocks that never reached the disk read back as NUL bytes, here inside a line that still reads.
    QByteArray zeroedValue = good;
    zeroedValue.replace(zeroedValue.indexOf("Ada Lovelace"), 12, nulBytes(12));
    const QByteArray noise = randomBytes(700);
    const QString unreadableCopy = QStringLiteral("is empty and the last good copy cannot be read either (%1) — settings start from their defaults");
    struct Case {
        const char* name;
        std::optional<QByteArray> file;
        std::optional<QByteArray> copy;
        bool usesCopy;
        QString logged;
    };
    const Case cases[] = {
        {"empty, with a good copy", QByteArray(), good, true, QStringLiteral("is empty — using the last good copy")},
        {"not INI, with a good copy", QByteArray("[General\x01\n\xff\xfe=\x00", 15), good, true,
         QStringLiteral("cannot be read (it is not in INI form) — using the last good copy")},
        {"empty, no copy", QByteArray(), std::nullopt, false, QStringLiteral("is empty and there is no last good copy")},
        {"empty, empty copy", QByteArray(), QByteArray(), false, QStringLiteral("is empty and there is no last good copy")},
        {"a line cut inside its key, with a good copy", cutKey, good, true,
         QStringLiteral("cannot be read (it is not in INI form) — using the last good copy")},
        {"a line cut inside its value, with a good copy", cutValue, good, true,
         QStringLiteral("cannot be read (its last line is cut short) — using the last good copy")},
        {"NUL bytes, with a good copy", nuls, good, true, QStringLiteral("cannot be read (it is not in INI form) — using the last good copy")},
        {"a value of NUL bytes, with a good copy", zeroedValue, good, true,
         QStringLiteral("cannot be read (it holds NUL bytes) — using the last good copy")},
        {"random bytes, with a good copy", noise, good, true, QStringLiteral("cannot be read (it is not in INI form) — using the last good copy")},
        {"empty, copy cut inside a key", QByteArray(), cutKey, false, unreadableCopy.arg(QStringLiteral("it is not in INI form"))},
        {"empty, copy cut inside a value", QByteArray(), cutValue, false, unreadableCopy.arg(QStringLiteral("its last line is cut short"))},
        {"empty, copy of NUL bytes", QByteArray(), nuls, false, unreadableCopy.arg(QStringLiteral("it is not in INI form"))},
        {"empty, copy with a value of NUL bytes", QByteArray(), zeroedValue, false, unreadableCopy.arg(QStringLiteral("it holds NUL bytes"))},
        {"empty, copy of random bytes", QByteArray(), noise, false, unreadableCopy.arg(QStringLiteral("it is not in INI form"))},
        {"NUL bytes, copy of random bytes", nuls, noise, false,
         QStringLiteral("cannot be read (it is not in INI form) and the last good copy cannot be read either (it is not in INI form) — "
                        "settings start from their defaults; the damaged file is kept as")},
        {"good, with another copy", good, other, false, QString()},
        {"new", std::nullopt, std::nullopt, false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = test::makeTempDir() + QStringLiteral("/Kelvara.conf");
        if (c.file) {
            ASSERT_TRUE(writeBytes(path, *c.file));
        }
        if (c.copy) {
            ASSERT_TRUE(writeBytes(path + QStringLiteral(".bak"), *c.copy));
        }
        std::optional<LoggedLines> log(std::in_place);
        {
            DefaultsStore store(path);
            if (c.usesCopy || c.file == good)
                expectUsersSettings(store);
            else
                EXPECT_TRUE(store.allKeys().isEmpty()) << store.allKeys().join(u',').toStdString();
        }
        const QString logged = LoggedLines::all();
        log.reset();
        if (c.logged.isEmpty())
            EXPECT_FALSE(logged.contains(QStringLiteral("Settings file"))) << logged.toStdString();
        else
            EXPECT_TRUE(logged.contains(c.logged)) << logged.toStdString();
        // Said once.
        EXPECT_LE(logged.count(QStringLiteral("Settings file")), 1) << logged.toStdString();
        // The copy's settings are the file's again; a copy that is not used is never written over it.
        if (c.usesCopy) {
            EXPECT_EQ(fileBytes(path), good);
        } else if (c.file) {
            EXPECT_EQ(fileBytes(path), *c.file);
        }
        // A damaged file is kept for the user, not lost.
        const bool damaged = c.file && !c.file->isEmpty() && *c.file != good;
        EXPECT_EQ(QFile::exists(path + QStringLiteral(".damaged")), damaged);
        if (damaged) {
            EXPECT_EQ(fileBytes(path + QStringLiteral(".damaged")), *c.file);
        }
    }
}

// Another program writes the file while the store runs (a user's own key, the never-ask list that
// only they write): a save keeps what it wrote, laying over it only what this process changed, and
// a read after its write sees it without a save between.
TEST(DefaultsStore, WhatAnotherProgramWritesIsSeenByTheStoreAndKeptByItsSaves)
{
    const QString path = test::makeTempDir() + QStringLiteral("/Kelvara.conf");
    const QString neverAsk = QStringLiteral("processWatcher.neverAsk");
    const QStringList apps{QStringLiteral("us.zoom.xos"), QStringLiteral("com.microsoft.teams")};
    ManualClock clock;
    DefaultsStore store(path, clock);
    fillUsersSettings(store);
    store.setString(QStringLiteral("dictation.language"), QStringLiteral("en-US"));
    store.setInt(QStringLiteral("kelvara.recordingCount"), 1);
    ASSERT_TRUE(store.sync());
    auto otherProgramWrites = [&](const std::function<void(QSettings&)>& change) {
        QSettings other(path, QSettings::IniFormat);
        change(other);
        other.sync();
        ASSERT_EQ(other.status(), QSettings::NoError);
    };

    // Between a change of ours and its save.
    store.setInt(QStringLiteral("kelvara.recordingCount"), 2);
    otherProgramWrites([&](QSettings& other) {
        other.setValue(neverAsk, apps);
        other.setValue(QStringLiteral("dictation.cleanupLevel"), 1);
        other.remove(QStringLiteral("dictation.language"));
        other.setValue(QStringLiteral("kelvara.recordingCount"), 40);
    });
    ASSERT_TRUE(store.sync());
    auto expectBoth = [&](const DefaultsStore& s, qint64 count) {
        EXPECT_EQ(s.stringList(neverAsk), apps);
        EXPECT_EQ(s.intValue(QStringLiteral("dictation.cleanupLevel")), 1);
        EXPECT_FALSE(s.contains(QStringLiteral("dictation.language")));
        // Ours was the later change.
        EXPECT_EQ(s.intValue(QStringLiteral("kelvara.recordingCount")), count);
        EXPECT_TRUE(s.boolValue(QStringLiteral("onboarding.completed")));
        EXPECT_EQ(s.stringValue(QStringLiteral("consent/displayName")), QStringLiteral("Ada Lovelace"));
    };
    {
        SCOPED_TRACE("the file after our save");
        expectBoth(DefaultsStore(path), 2);
    }
    {
        SCOPED_TRACE("the store after its save");
        expectBoth(store, 2);
    }

    // After a save, read before the next one.
    otherProgramWrites([&](QSettings& other) { other.setValue(neverAsk, QStringList{QStringLiteral("com.cisco.webex")}); });
    EXPECT_EQ(store.stringList(neverAsk), QStringList{QStringLiteral("com.cisco.webex")});
    store.setInt(QStringLiteral("kelvara.recordingCount"), 3);
    ASSERT_TRUE(store.sync());
    EXPECT_EQ(DefaultsStore(path).stringList(neverAsk), QStringList{QStringLiteral("com.cisco.webex")});
}

// A settings path taken by a folder: the store says what stands there, not a disk error.
TEST(DefaultsStore, ASaveOntoAFolderSaysItIsAFolder)
{
    const QString path = test::makeTempDir() + QStringLiteral("/Kelvara.conf");
    ASSERT_TRUE(QDir().mkpath(path));
    ManualClock clock;
    DefaultsStore store(path, clock);
    QList<DefaultsStore::SaveFailure> told;
    store.setSaveFailureHandler([&told](const DefaultsStore::SaveFailure& failure) { told << failure; });
    store.setBool(QStringLiteral("onboarding.completed"), true);
    EXPECT_FALSE(store.sync());
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told[0].systemError, EISDIR);
    EXPECT_EQ(told[0].reason, QString::fromLocal8Bit(std::strerror(EISDIR)));
    EXPECT_FALSE(told[0].diskFull());
}

// On a real filesystem that fills up (a small tmpfs): with one block free a change is saved or the
// file stays as it was, never emptied; with none free the change waits and is saved once space
// comes back.
TEST(DefaultsStore, OnAFullFilesystemTheFileIsNeverEmptiedAndChangesWaitForSpace)
{
    const QString mountPoint = test::makeTempDir(QStringLiteral("small-disk"));
    const QByteArray where = QFile::encodeName(mountPoint);
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a small filesystem here: " << std::strerror(errno);
    struct Unmount {
        QByteArray where;
        ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
    } unmount{where};

    const QString folder = mountPoint + QStringLiteral("/Kelvara");
    const QString path = folder + QStringLiteral("/Kelvara.conf");
    const QString filler = mountPoint + QStringLiteral("/filler");
    // Fills the filesystem, then gives back pages × one page.
    auto fillLeaving = [&](qint64 pages) {
        QFile::remove(filler);
        const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray block(4096, 'x');
        off_t size = 0;
        while (::write(fd, block.constData(), block.size()) == block.size())
            size += block.size();
        ASSERT_EQ(::ftruncate(fd, std::max<off_t>(0, size - pages * 4096)), 0);
        ::close(fd);
    };
    {
        DefaultsStore store(path);
        fillUsersSettings(store);
        store.sync();
    }
    const QByteArray saved = fileBytes(path);
    ASSERT_FALSE(saved.isEmpty());

    struct Case {
        const char* name;
        qint64 freePages;
    };
    for (const Case& c : {Case{"one block free", 1}, Case{"nothing free", 0}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(filler);
        DefaultsStore store(path);
        fillLeaving(c.freePages);
        store.setString(QStringLiteral("dictation.language"), QStringLiteral("en-GB"));
        store.sync();
        const QByteArray now = fileBytes(path);
        EXPECT_TRUE(now == saved || now.size() > saved.size()) << now.size() << " bytes";
        {
            const QSettings onDisk(path, QSettings::IniFormat);
            EXPECT_EQ(onDisk.value(QStringLiteral("onboarding.completed")).toString(), QStringLiteral("true"));
            EXPECT_EQ(onDisk.value(QStringLiteral("vocabulary.words")).toStringList().size(), 2);
        }
        QFile::remove(filler);
        store.setInt(QStringLiteral("kelvara.recordingCount"), 3);
        store.sync();
        DefaultsStore reopened(path);
        expectUsersSettings(reopened);
        EXPECT_EQ(reopened.stringValue(QStringLiteral("dictation.language")), QStringLiteral("en-GB"));
        EXPECT_EQ(reopened.intValue(QStringLiteral("kelvara.recordingCount")), 3);
        // Back to the settings as they began, for the next row.
        reopened.remove(QStringLiteral("dictation.language"));
        reopened.remove(QStringLiteral("kelvara.recordingCount"));
        reopened.sync();
    }
}
