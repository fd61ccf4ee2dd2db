#include "core/common/Logging.h"

#include "core/common/AppPaths.h"
#include "core/common/PrivateFiles.h"
#include "core/common/StoredValues.h"

#include <QFile>
#include <QTextStream>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara::Logging {

namespace {
constexpr qint64 kMaxLogBytes = 5 * 1024 * 1024;
const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
// Private-use characters that never occur in what the program logs of its own.
constexpr QChar kPrivateOpen(0xE000);
constexpr QChar kPrivateClose(0xE001);

QString withoutMarks(QString text)
{
    text.remove(kPrivateOpen);
    text.remove(kPrivateClose);
    return text;
}

std::mutex& logMutex()
{
    static std::mutex m;
    return m;
}

QtMessageHandler previousHandler = nullptr;
std::atomic_bool fileWriting{true};
// Set while a line is being written: whatever the private-files code logs meanwhile goes to stderr
// only, instead of waiting on the lock this thread holds.
thread_local bool writingLine = false;

const char* const kLogName = "kelvara.log";
const char* const kOldLogName = "kelvara.log.1";

bool isOwnRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// name in dir opened only as a regular file of ours: never through a link, and a FIFO (whose open
// waits for a writer) or a device is not even opened. -1 for anything else.
int openOwnFile(int dir, const char* name, int flags)
{
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? !isOwnRegularFile(st) : !(flags & O_CREAT))
        return -1;
    const int fd = ::openat(dir, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    // What was opened counts, should something have taken the name since it was looked at.
    if (::fstat(fd, &st) == 0 && isOwnRegularFile(st))
        return fd;
    ::close(fd);
    return -1;
}

// Renames name in dir to a free "<name>.moved-<n>" beside it, never over anything; empty when it cannot.
QByteArray moveAside(int dir, const QByteArray& name)
{
    for (int n = 1; n < 100; ++n) {
        const QByteArray aside = name + ".moved-" + QByteArray::number(n);
        if (::renameat2(dir, name.constData(), dir, aside.constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            break;
        // A file system without the no-replace rename.
        struct stat st {};
        if (::fstatat(dir, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (::renameat(dir, name.constData(), dir, aside.constData()) == 0)
            return aside;
        break;
    }
    return {};
}

// Frees name in dir of whatever holds it: a folder (which may hold something of someone's) is
// moved aside, anything else (a link, a FIFO, a file planted by another user, the old log at
// rotation) removed. notes gets what was moved, for the log.
bool clearName(int dir, const char* name, QStringList& notes)
{
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT;
    const QByteArray aside = moveAside(dir, name);
    if (!aside.isEmpty())
        notes << QStringLiteral("%1 was a folder; it was moved to %2").arg(QLatin1String(name), QFile::decodeName(aside));
    return !aside.isEmpty();
}

// The log's folder, made when missing, opened only as a real folder of ours: a link in its place
// would send the lines wherever it points, and another user's folder is theirs to plant things in.
// Such a thing is replaced by a private folder (a link removed, anything else moved aside).
int openLogFolder(const QByteArray& folder, QStringList& notes)
{
    struct stat st {};
    bool present = ::lstat(folder.constData(), &st) == 0;
    if (present && !(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())) {
        QByteArray aside;
        if (S_ISLNK(st.st_mode) ? ::unlink(folder.constData()) != 0 : (aside = moveAside(AT_FDCWD, folder)).isEmpty())
            return -1;
        if (!aside.isEmpty())
            notes << QStringLiteral("%1 was not a folder of ours: moved to %2")
                         .arg(privateText(QFile::decodeName(folder)), privateText(QFile::decodeName(aside)));
        present = false;
    }
    if (!present && PrivateFiles::makeFolder(QFile::decodeName(folder)) != 0)
        return -1;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    // Group's and others' bits go (an earlier version's umask, a user's chmod); the owner's stay.
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    return fd;
}

// Opens the log for appending as our own regular file, after freeing its name of anything else.
int openLogFile(int dir, QStringList& notes)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = openOwnFile(dir, kLogName, O_WRONLY | O_APPEND | O_CREAT);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600)
                ::fchmod(fd, 0600);
            return fd;
        }
        struct stat st {};
        // Our own log that cannot be opened (a full disk, the user's chmod) is left as it is.
        if (::fstatat(dir, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegularFile(st))
            return -1;
        if (!clearName(dir, kLogName, notes))
            return -1;
    }
    return -1;
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "log";
}

QString stampedLine(QtMsgType type, const QString& category, const QString& message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(kStampFormat);
    return QStringLiteral("%1 [%2] %3: %4").arg(stamp, category, QString::fromLatin1(levelName(type)), message);
}

void appendToFile(const QByteArray& bytes)
{
    QStringList notes;
    const int dir = openLogFolder(QFile::encodeName(AppPaths::stateFolder()), notes);
    if (dir < 0)
        return;
    struct stat st {};
    if (::fstatat(dir, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegularFile(st) && st.st_size > kMaxLogBytes) {
        // With the old log's name taken for good, the log starts anew rather than grow without end.
        if (!clearName(dir, kOldLogName, notes) || ::renameat(dir, kLogName, dir, kOldLogName) != 0)
            ::unlinkat(dir, kLogName, 0);
    }
    const int fd = openLogFile(dir, notes);
    ::close(dir);
    if (fd < 0)
        return;
    QByteArray out;
    for (const QString& note : notes) {
        const QString line = stampedLine(QtWarningMsg, QStringLiteral("com.kelvara.Logging"), note);
        std::fputs(qPrintable(withoutMarks(line) + QLatin1Char('\n')), stderr);
        out += line.toUtf8() + '\n';
    }
    out += bytes;
    const ssize_t written = ::write(fd, out.constData(), size_t(out.size()));
    Q_UNUSED(written);
    ::close(fd);
}

// stderrLine goes to the terminal; the file gets a time-stamped line until file writing stops.
void writeLine(const QString& stderrLine, const QString& fileLine)
{
    const QByteArray out = stderrLine.toUtf8() + '\n';
    if (writingLine) {
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        return;
    }
    std::lock_guard lock(logMutex());
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
    if (!fileWriting)
        return;
    writingLine = true;
    appendToFile(fileLine.toUtf8() + '\n');
    writingLine = false;
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString category = context.category ? QString::fromUtf8(context.category) : QStringLiteral("default");
    const QString line = stampedLine(type, category, message);
    writeLine(withoutMarks(line), line);
    if (type == QtFatalMsg && previousHandler)
        previousHandler(type, context, message);
}
} // namespace

void install()
{
    previousHandler = qInstallMessageHandler(handler);
}

QString logFilePath() { return AppPaths::stateFolder() + QLatin1Char('/') + QLatin1String(kLogName); }

void stopFileWriting() { fileWriting = false; }

void plain(const QString& line)
{
    writeLine(withoutMarks(line), QDateTime::currentDateTimeUtc().toString(kStampFormat) + QLatin1Char(' ') + line);
}

QStringList entriesSince(const QDateTime& since)
{
    QStringList result;
    std::lock_guard lock(logMutex());
    // Read where the lines are written, and only our own regular files there: a link in the folder's
    // or a file's place would bring someone else's lines into a report, a FIFO would never answer.
    const int dir = ::open(QFile::encodeName(AppPaths::stateFolder()).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (dir < 0 || ::fstat(dir, &st) != 0 || st.st_uid != ::geteuid()) {
        if (dir >= 0)
            ::close(dir);
        return result;
    }
    for (const char* name : {kOldLogName, kLogName}) {
        const int fd = openOwnFile(dir, name, O_RDONLY);
        QFile file;
        if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            // Stamps are UTC; read as such, so none is lost in the local zone's daylight-saving gap.
            const auto stamp = timeFromText(line.left(kStampFormat.size()));
            if (stamp && *stamp >= since)
                result << line;
        }
    }
    ::close(dir);
    return result;
}

QString privateText(const QString& value)
{
    // A value holding the marks itself could end its own mark early and show the rest.
    return kPrivateOpen + withoutMarks(value) + kPrivateClose;
}

QString redacted(const QString& line)
{
    QString out;
    out.reserve(line.size());
    qsizetype i = 0;
    while (i < line.size()) {
        const qsizetype open = line.indexOf(kPrivateOpen, i);
        if (open < 0) {
            out += QStringView(line).mid(i);
            break;
        }
        out += QStringView(line).mid(i, open - i);
        out += QStringLiteral("<private>");
        const qsizetype close = line.indexOf(kPrivateClose, open + 1);
        if (close < 0)
            break;
        i = close + 1;
    }
    out.remove(kPrivateClose);
    return out;
}

} // namespace kelvara::Logging
