#include "support/StandInProcess.h"

#include "support/TestSupport.h"

#include <QProcessEnvironment>

namespace kelvara::test {

bool StandInProcess::start(const QString& program, const QStringList& arguments, const QString& busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Each signal drains every whole line; a partial line stays in the process buffer until its
    // newline arrives.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    });
    process_.start(program, arguments);
    // False when the child exits, or the safety deadline passes, before printing a line that
    // starts with "ready".
    return waitFor(QStringLiteral("ready"));
}

StandInProcess::~StandInProcess() { stop(); }

void StandInProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // The child gets 5 seconds to end after terminate before it is killed.
    if (!process_.waitForFinished(5000))
        process_.kill();
}

bool StandInProcess::has(const QString& prefix) const
{
    for (const QString& line : lines_) {
        if (line.startsWith(prefix))
            return true;
    }
    return false;
}

bool StandInProcess::waitFor(const QString& prefix)
{
    runUntil([&] { return has(prefix) || process_.state() == QProcess::NotRunning; });
    return has(prefix);
}

bool StandInProcess::command(const QString& line)
{
    // Only lines printed after this write count, so an earlier answer to the same command is not
    // taken for this one.
    const qsizetype before = lines_.size();
    process_.write((line + QLatin1Char('\n')).toUtf8());
    const auto answered = [&] {
        for (qsizetype i = before; i < lines_.size(); ++i) {
            // This loose match only ends the wait; the exact match below decides. For "press a",
            // the line "unknown press a" ends the wait, and command returns false.
            if (lines_[i].endsWith(line) && (lines_[i].startsWith(QLatin1String("ok ")) || lines_[i].startsWith(QLatin1String("unknown "))))
                return true;
        }
        return false;
    };
    runUntil([&] { return answered() || process_.state() == QProcess::NotRunning; });
    for (qsizetype i = before; i < lines_.size(); ++i) {
        if (lines_[i] == QStringLiteral("ok ") + line)
            return true;
    }
    return false;
}

} // namespace kelvara::test
