/*
 * Starts the fake notification server on a given bus and collects its output into lines_, one
 * trimmed line at a time, as it arrives. start and waitFor both block in runUntil until a wanted
 * line has been printed or the process has ended.
 */
#include "support/NotificationServerProcess.h"

#include "support/TestSupport.h"

#include <QProcessEnvironment>

namespace kelvara::test {

bool NotificationServerProcess::start(const QString& program, const QString& busAddress, const QString& firstId,
                                      const QStringList& options)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process_.setProcessEnvironment(env);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
    });
    process_.start(program, QStringList{firstId} + options);
    return waitFor(QStringLiteral("ready"));
}

NotificationServerProcess::~NotificationServerProcess() { stop(); }

void NotificationServerProcess::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    process_.waitForFinished(5000);
}

bool NotificationServerProcess::waitFor(const QString& line)
{
    runUntil([&] { return lines_.contains(line) || process_.state() == QProcess::NotRunning; });
    // Any line printed since start counts, so a line seen before the call returns at once; the
    // match is on the whole trimmed line.
    return lines_.contains(line);
}

} // namespace kelvara::test
