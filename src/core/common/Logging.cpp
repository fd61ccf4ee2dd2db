#include "core/common/Logging.h"

#include "core/common/AppPaths.h"
#include "core/common/PrivateFiles.h"
#include "core/common/StoredValues.h"

#include <QFile>
#include <QFileInfo>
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

// Opens the log for appending without following a link and only when it is the user's own file. A
// link or someone else's file in its place (planted while the folder was open to others) is removed,
// since the folder is private again by now.
int openLogFile(const QByteArray& path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            if ((st.st_mode & 07777) != 0600)
                ::fchmod(fd, 0600);
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        else if (errno != ELOOP)
            return -1;
        if (::unlink(path.constData()) != 0)
            return -1;
    }
    return -1;
}

void appendToFile(const QByteArray& bytes)
{
    const QString path = logFilePath();
    // The folder is made private once per process (and again if it goes), not at every line.
    static QByteArray checkedFolder;
    struct stat st {};
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (folder != checkedFolder || ::lstat(folder.constData(), &st) != 0) {
        checkedFolder.clear();
        if (PrivateFiles::makeFolder(QFile::decodeName(folder)) != 0)
            return;
        checkedFolder = folder;
    }
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxLogBytes) {
        const QByteArray old = encoded + ".1";
        ::unlink(old.constData());
        ::rename(encoded.constData(), old.constData());
    }
    const int fd = openLogFile(encoded);
    if (fd < 0)
        return;
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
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

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(kStampFormat);
    const QString category = context.category ? QString::fromUtf8(context.category) : QStringLiteral("default");
    const QString line = QStringLiteral("%1 [%2] %3: %4").arg(stamp, category, QString::fromLatin1(levelName(type)), message);
    writeLine(withoutMarks(line), line);
    if (type == QtFatalMsg && previousHandler)
        previousHandler(type, context, message);
}
} // namespace

void install()
{
    previousHandler = qInstallMessageHandler(handler);
}

QString logFilePath() { return AppPaths::stateFolder() + QStringLiteral("/kelvara.log"); }

void stopFileWriting() { fileWriting = false; }

void plain(const QString& line)
{
    writeLine(withoutMarks(line), QDateTime::currentDateTimeUtc().toString(kStampFormat) + QLatin1Char(' ') + line);
}

QStringList entriesSince(const QDateTime& since)
{
    QStringList result;
    std::lock_guard lock(logMutex());
    for (const QString& path : {logFilePath() + QStringLiteral(".1"), logFilePath()}) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QTextStream in(&file);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            // Stamps are UTC; read as such, so none is lost in the local zone's daylight-saving gap.
            const auto stamp = timeFromText(line.left(kStampFormat.size()));
            if (stamp && *stamp >= since)
                result << line;
        }
    }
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
