#include "StandInZoom.h"

#include "TrayDesktop.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>

namespace kelvara::test {

StandInZoom::StandInZoom(const QProcessEnvironment& env)
{
    const QString dir = makeTempDir(QStringLiteral("zoom"));
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
    const QString exe = dir + QStringLiteral("/zoom");
    if (shell.isEmpty() || !QFile::copy(QFileInfo(shell).canonicalFilePath(), exe))
        return;
    process_.setProcessEnvironment(env);
    process_.start(exe, {QStringLiteral("-c"), QStringLiteral("pacat --record >/dev/null & echo $!; while :; do sleep 1; done")});
    if (!runUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, std::chrono::seconds(10))
        || !process_.canReadLine())
        return;
    recorder_ = QString::fromUtf8(process_.readLine()).trimmed().toLongLong();
}

StandInZoom::~StandInZoom()
{
    endCall();
    if (recorder_ > 0)
        runUntil([&] { return ::kill(pid_t(recorder_), 0) != 0; }, std::chrono::seconds(5));
    stopProcess(process_);
}

bool StandInZoom::inCall() const { return recorder_ > 0 && ::kill(pid_t(recorder_), 0) == 0; }

void StandInZoom::endCall()
{
    if (recorder_ > 0)
        ::kill(pid_t(recorder_), SIGTERM);
}

} // namespace kelvara::test
