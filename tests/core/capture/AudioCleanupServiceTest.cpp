#include "core/capture/AudioCleanupService.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace kelvara;

namespace {
// Sets path's modification time (the link itself for a link) to seconds before now.
void age(const QString& path, const ManualClock& clock, qint64 secondsAgo)
{
    const qint64 t = clock.now().toSecsSinceEpoch() - secondsAgo;
    timespec times[2] = {{time_t(t), 0}, {time_t(t), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0) << path.toStdString();
}

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
}

constexpr qint64 day = 24 * 3600;
} // namespace

class AudioCleanup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(audio)); }
    // A meeting folder with two chunks, all of the given age (contents first, the folder last).
    QString meeting(const QString& name, qint64 secondsAgo)
    {
        const QString dir = audio + QLatin1Char('/') + name;
        touch(dir + QStringLiteral("/chunk_000.wav"));
        touch(dir + QStringLiteral("/chunk_000_sys.wav"));
        age(dir + QStringLiteral("/chunk_000.wav"), clock, secondsAgo);
        age(dir + QStringLiteral("/chunk_000_sys.wav"), clock, secondsAgo);
        age(dir, clock, secondsAgo);
        return dir;
    }

    ManualClock clock{QDateTime::currentDateTimeUtc()};
    QString audio = AppPaths::audioFolder();
};

TEST_F(AudioCleanup, RemovesWhatIsOlderThanTheLimitAndKeepsTheRest)
{
    const QString old = meeting(QStringLiteral("OLD"), 6 * day + 1);
    const QString recent = meeting(QStringLiteral("RECENT"), 6 * day - 3600);
    // An old file inside a newer folder goes on its own.
    touch(recent + QStringLiteral("/stray.wav"));
    age(recent + QStringLiteral("/stray.wav"), clock, 7 * day);
    age(recent, clock, 6 * day - 3600);
    AudioCleanupService::deleteOldAudioFiles(audio, 6, {}, clock);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(recent + QStringLiteral("/chunk_000.wav")));
    EXPECT_FALSE(QFileInfo::exists(recent + QStringLiteral("/stray.wav")));
}

TEST_F(AudioCleanup, ExcludedFoldersStayWhateverTheirAge)
{
    const QString waiting = meeting(QStringLiteral("WAITING"), 30 * day);
    const QString old = meeting(QStringLiteral("OLD"), 30 * day);
    AudioCleanupService::deleteOldAudioFiles(audio, 6, {QStringLiteral("WAITING")}, clock);
    EXPECT_TRUE(QFileInfo::exists(waiting + QStringLiteral("/chunk_000_sys.wav")));
    EXPECT_FALSE(QFileInfo::exists(old));
    AudioCleanupService::deleteOldAudioFiles(audio + QStringLiteral("/missing"), 6, {}, clock);
}

TEST_F(AudioCleanup, NeverFollowsLinksNorDeletesOutsideTheAudioFolder)
{
    // An old folder outside, reachable through an old link inside.
    const QString outside = test::makeTempDir(QStringLiteral("precious"));
    touch(outside + QStringLiteral("/thesis.txt"));
    age(outside + QStringLiteral("/thesis.txt"), clock, 30 * day);
    age(outside, clock, 30 * day);
    const QString link = audio + QStringLiteral("/LINKED");
    ASSERT_TRUE(QFile::link(outside, link));
    age(link, clock, 30 * day);
    const QString fileLink = audio + QStringLiteral("/file-link.wav");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/thesis.txt"), fileLink));
    age(fileLink, clock, 30 * day);

    AudioCleanupService::deleteOldAudioFiles(audio, 6, {}, clock);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/thesis.txt")));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo(fileLink).isSymLink());

    // A sweep asked for a folder outside audio/ is refused outright.
    AudioCleanupService::deleteOldAudioFiles(outside, 6, {}, clock);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/thesis.txt")));
    // So is one that reaches outside through a linked folder.
    ASSERT_TRUE(QFile::link(outside, link));
    AudioCleanupService::deleteOldAudioFiles(link, 6, {}, clock);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/thesis.txt")));
}

TEST_F(AudioCleanup, AnEntryThatCannotBeListedIsSkippedAndTheSweepGoesOn)
{
    // A recent folder nested deeper than the process may hold folders open: listing its bottom
    // fails (EMFILE), whoever runs the test.
    QString deep = audio + QStringLiteral("/DEEP");
    for (int depth = 0; depth < 40; ++depth)
        deep += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deep));
    // Old meetings around it, listed before and after it.
    QStringList old;
    for (int i = 0; i < 12; ++i)
        old << meeting(QStringLiteral("OLD-%1").arg(i), 7 * day);

    const auto open = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
    rlimit tight = previous;
    tight.rlim_cur = rlim_t(open + 12);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    AudioCleanupService::deleteOldAudioFiles(audio, 6, {}, clock);
    setrlimit(RLIMIT_NOFILE, &previous);

    for (const QString& dir : old)
        EXPECT_FALSE(QFileInfo::exists(dir)) << dir.toStdString();
    EXPECT_TRUE(QFileInfo(deep).isDir());
}
