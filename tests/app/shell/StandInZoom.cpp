/*
 * Starts a copy of sh named zoom whose script puts pacat --record in the background, writes its
 * own pid and the recorder's pid to a file, then idles forever. The constructor picks one of three
 * start paths, waits for that file, and reads both pids. inCall and endCall act only on the
 * recorder. The destructor ends the call, waits for the recorder, signals the zoom shell itself
 * when it was adopted elsewhere, and then stops process_.
 */
#include "StandInZoom.h"

#include "TrayDesktop.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>

namespace kelvara::test {

namespace {

// Gone, or a zombie that whoever adopted it has not reaped yet.
bool ended(qint64 pid)
{
    // Signal 0 only probes; any failure is taken as gone.
    if (::kill(pid_t(pid), 0) != 0)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // In /proc/<pid>/stat the state letter sits two characters after the last ')', because the
    // command name may itself hold ')'. For example, "123 (zoom) Z 1 ..." gives "Z".
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

} // namespace

StandInZoom::StandInZoom(const QProcessEnvironment& env, Start start)
{
    const QString dir = makeTempDir(QStringLiteral("zoom"));
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sh"));
    const QString exe = dir + QStringLiteral("/zoom");
    // On failure zoom_ and recorder_ stay 0, so inCall is false and the destructor only reaches
    // stopProcess.
    if (shell.isEmpty() || !QFile::copy(QFileInfo(shell).canonicalFilePath(), exe))
        return;
    // Zoom tells its own pid and its recorder's through a file: a wrapper's parent may be gone.
    const QString zoom = QStringLiteral("pacat --record >/dev/null & echo \"$$ $!\" >\"$0/pids.new\" && mv \"$0/pids.new\" \"$0/pids\"; "
                                        "while :; do sleep 1; done");
    // After the exec, the reported $$ is the wrapper's own pid.
    const QString wrapper = QStringLiteral("sleep 3; exec \"$0\" -c \"$1\" \"$2\"");
    process_.setProcessEnvironment(env);
    adopted_ = start == Start::throughOrphanedWrapper;
    switch (start) {
    case Start::directly: process_.start(exe, {QStringLiteral("-c"), zoom, dir}); break;
    case Start::throughWrapper: process_.start(shell, {QStringLiteral("-c"), wrapper, exe, zoom, dir}); break;
    case Start::throughOrphanedWrapper:
        // The launcher leaves at once; the wrapper is adopted by whoever takes orphans.
        process_.start(shell, {QStringLiteral("-c"),
                               QStringLiteral("sh -c '%1' \"$0\" \"$1\" \"$2\" </dev/null >/dev/null 2>&1 &").arg(wrapper), exe,
                               zoom, dir});
        break;
    }
    QFile pids(dir + QStringLiteral("/pids"));
    // In the orphaned case process_ exits at once, so only the pid file may end the wait.
    if (!runUntil([&] { return pids.exists() || (!adopted_ && process_.state() == QProcess::NotRunning); },
                  std::chrono::seconds(30))
        || !pids.open(QIODevice::ReadOnly))
        return;
    // For example, "4100 4101\n" splits into two numbers; any other count leaves both pids at 0.
    const QList<QByteArray> numbers = pids.readAll().simplified().split(' ');
    if (numbers.size() == 2) {
        zoom_ = numbers[0].toLongLong();
        recorder_ = numbers[1].toLongLong();
    }
}

StandInZoom::~StandInZoom()
{
    endCall();
    if (recorder_ > 0)
        runUntil([&] { return ended(recorder_); }, std::chrono::seconds(5));
    if (adopted_ && zoom_ > 0) {
        ::kill(pid_t(zoom_), SIGTERM);
        runUntil([&] { return ended(zoom_); }, std::chrono::seconds(5));
    }
    stopProcess(process_);
}

bool StandInZoom::inCall() const { return recorder_ > 0 && !ended(recorder_); }

void StandInZoom::endCall()
{
    if (recorder_ > 0)
        ::kill(pid_t(recorder_), SIGTERM);
}

} // namespace kelvara::test
