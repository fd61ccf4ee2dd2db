#include "core/common/Logging.h"

#include "core/common/AppPaths.h"
#include "core/common/PrivateFiles.h"
#include "core/common/StoredValues.h"

#include <QFile>
#include <QTextStream>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// A file with a second name (a hard link) is someone's other file as well: writing the log into it,
// or reading it for a report, would reach that file too.
bool isOwnRegularFile(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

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

QString whatIsAt(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a link");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("a FIFO");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("another user's file");
    return QStringLiteral("a file with another name (a hard link)");
}

// Frees name in the log's folder of whatever holds it that is not the log. It may be something of
// the user's (a link, a folder, a file's second name), so it is moved aside rather than removed,
// and notes gets what was moved and where.
bool clearName(int dir, const QString& folder, const char* name, QStringList& notes)
{
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const QByteArray aside = moveAside(dir, name);
    if (aside.isEmpty())
        return false;
    notes << QStringLiteral("%1 in %2 was %3, not the log; it was moved to %4")
                 .arg(QLatin1String(name), privateText(folder), whatIsAt(st), QFile::decodeName(aside));
    return true;
}

// The log's folder, made when missing. A link in its place is the user's (the folder may be the
// library's or the settings' too): followed when it leads to a private folder of the user's, as
// PrivateFiles rules, and otherwise left as it is, with the log kept off the file. Anything else
// that is not a folder of ours (another user's folder is theirs to plant things in) is moved aside.
// -1 with why when the lines cannot go there.
int openLogFolder(const QString& folder, QStringList& notes, QString& why)
{
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat st {};
    const bool present = ::lstat(encoded.constData(), &st) == 0;
    const bool ownFolder = present && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (present && !S_ISLNK(st.st_mode) && !ownFolder) {
        const QByteArray aside = moveAside(AT_FDCWD, encoded);
        if (aside.isEmpty()) {
            why = QStringLiteral("%1 is not a folder of yours, and it could not be moved aside").arg(folder);
            return -1;
        }
        notes << QStringLiteral("%1 was not a folder of ours: moved to %2")
                     .arg(privateText(folder), privateText(QFile::decodeName(aside)));
    }
    // Every line comes here: the folder is made only when it is not there.
    if (!present || (!S_ISLNK(st.st_mode) && !ownFolder)) {
        if (const int error = PrivateFiles::makeFolder(folder)) {
            why = QStringLiteral("%1 could not be made: %2").arg(folder, errnoText(error));
            return -1;
        }
    }
    const int fd = PrivateFiles::openFolder(folder, why);
    // Group's and others' bits go (an earlier version's umask, a user's chmod); the owner's stay.
    if (fd >= 0 && ownFolder && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    return fd;
}

// Opens the log for appending as our own regular file, after freeing its name of anything else.
int openLogFile(int dir, const QString& folder, QStringList& notes, QString& why)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = openOwnFile(dir, kLogName, O_WRONLY | O_APPEND | O_CREAT);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600)
                ::fchmod(fd, 0600);
            return fd;
        }
        const int error = errno;
        struct stat st {};
        // Our own log that cannot be opened (a full disk, the user's chmod) is left as it is.
        if (::fstatat(dir, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegularFile(st)) {
            why = QStringLiteral("%1/%2 cannot be opened: %3").arg(folder, QLatin1String(kLogName), errnoText(error));
            return -1;
        }
        if (!clearName(dir, folder, kLogName, notes))
            break;
    }
    why = QStringLiteral("%1/%2 is not the log, and it could not be moved aside").arg(folder, QLatin1String(kLogName));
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

QString loggingLine(const QString& message)
{
    return stampedLine(QtWarningMsg, QStringLiteral("com.kelvara.Logging"), message);
}

// Appends bytes to the log file; empty when they were written, otherwise why not.
QString appendToFile(const QByteArray& bytes)
{
    QStringList notes;
    QString why;
    const QString folder = AppPaths::stateFolder();
    const int dir = openLogFolder(folder, notes, why);
    int fd = -1;
    if (dir >= 0) {
        struct stat st {};
        if (::fstatat(dir, kLogName, &st, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegularFile(st) && st.st_size > kMaxLogBytes) {
            // Our own old log is replaced by the rename; anything else at its name is moved aside.
            struct stat old {};
            const bool oldIsOurs = ::fstatat(dir, kOldLogName, &old, AT_SYMLINK_NOFOLLOW) == 0 && isOwnRegularFile(old);
            if ((!oldIsOurs && !clearName(dir, folder, kOldLogName, notes)) || ::renameat(dir, kLogName, dir, kOldLogName) != 0) {
                // With the old log's name taken for good, the log starts anew rather than grow without end.
                ::unlinkat(dir, kLogName, 0);
                notes << QStringLiteral("The full log could not be kept as %1 in %2, so it was deleted to start anew")
                             .arg(QLatin1String(kOldLogName), privateText(folder));
            }
        }
        fd = openLogFile(dir, folder, notes, why);
        ::close(dir);
    }
    QByteArray out;
    for (const QString& note : notes) {
        const QString line = loggingLine(note);
        std::fputs(qPrintable(withoutMarks(line) + QLatin1Char('\n')), stderr);
        out += line.toUtf8() + '\n';
    }
    if (fd < 0)
        return why;
    out += bytes;
    if (::write(fd, out.constData(), size_t(out.size())) != ssize_t(out.size()))
        why = QStringLiteral("%1/%2 could not be written: %3").arg(folder, QLatin1String(kLogName), errnoText(errno));
    ::close(fd);
    return why;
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
    const QString why = appendToFile(fileLine.toUtf8() + '\n');
    writingLine = false;
    // Said once, not with every line, until the file takes lines again.
    static QString said;
    if (!why.isEmpty() && why != said) {
        const QString line = loggingLine(QStringLiteral("The log is not written to a file: %1. Its lines go to stderr only.").arg(why));
        std::fputs(qPrintable(withoutMarks(line) + QLatin1Char('\n')), stderr);
    }
    said = why;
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
    // Read where the lines are written, and only our own regular files there: a folder or a file
    // that is not ours would bring someone else's lines into a report, a FIFO would never answer.
    QString why;
    const int dir = PrivateFiles::openFolder(AppPaths::stateFolder(), why);
    if (dir < 0)
        return result;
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
