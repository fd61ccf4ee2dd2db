#include "support/PrivateSessionBus.h"

#include "support/TestSupport.h"

#include <QStandardPaths>

namespace kelvara::test {

PrivateSessionBus::~PrivateSessionBus()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000))
        process_.kill();
}

bool PrivateSessionBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        error_ = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    runUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; });
    address_ = QString::fromUtf8(process_.readLine().trimmed());
    if (address_.isEmpty())
        error_ = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(process_.readAllStandardError());
    return !address_.isEmpty();
}

} // namespace kelvara::test
