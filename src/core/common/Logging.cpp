#include "core/common/Logging.h"

#include "core/common/AppPaths.h"
#include "core/common/StoredValues.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <mutex>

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

// stderrLine goes to the terminal; the file always gets a time-stamped line.
void writeLine(const QString& stderrLine, const QString& fileLine)
{
    std::lock_guard lock(logMutex());
    const QByteArray out = stderrLine.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
    std::fflush(stderr);
    const QByteArray bytes = fileLine.toUtf8() + '\n';

    const QString path = logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFileInfo(path).size() > kMaxLogBytes) {
        QFile::remove(path + QStringLiteral(".1"));
        QFile::rename(path, path + QStringLiteral(".1"));
    }
    QFile file(path);
    if (file.open(QIODevice::Append)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(bytes);
    }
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
