#include "support/XvfbServer.h"

#include <QStandardPaths>

namespace kelvara::test {

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        error_ = QStringLiteral("Xvfb is not installed");
        return false;
    }
    process_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // Xvfb writes the display number once it listens.
    for (int i = 0; i < 100 && !process_.canReadLine() && process_.state() != QProcess::NotRunning; ++i)
        process_.waitForReadyRead(100);
    const QByteArray line = process_.readLine().trimmed();
    if (line.isEmpty()) {
        error_ = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(process_.readAllStandardError());
        stop();
        return false;
    }
    display_ = QStringLiteral(":") + QString::fromLatin1(line);
    return true;
}

void XvfbServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

} // namespace kelvara::test
