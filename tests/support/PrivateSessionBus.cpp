#include "support/PrivateSessionBus.h"

#include "support/TestSupport.h"

#include <QStandardPaths>

namespace kelvara::test {

bool PrivateSessionBus::start()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    runUntil([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; });
    address = QString::fromUtf8(process.readLine().trimmed());
    if (address.isEmpty())
        error = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(process.readAllStandardError());
    return !address.isEmpty();
}

PrivateSessionBus::~PrivateSessionBus()
{
    process.terminate();
    process.waitForFinished(5000);
}

} // namespace kelvara::test
