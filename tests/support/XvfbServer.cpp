#include "support/XvfbServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace kelvara::test {

namespace {
// Clear of the numbers desktops and xvfb-run use, and wide enough that a number comes round again
// only long after its server has gone.
constexpr int kFirstDisplay = 300;
constexpr int kDisplayCount = 500;
// Shared by every test process on the machine (not under the sandbox's TMPDIR, which is per process).
constexpr const char* kCounterPath = "/tmp/kelvara-test-displays";
constexpr int kStartAttempts = 10;

QString lockPath(int n) { return QStringLiteral("/tmp/.X%1-lock").arg(n); }
QString socketPath(int n) { return QStringLiteral("/tmp/.X11-unix/X%1").arg(n); }

// The next display number that nothing is left on, taken from the shared counter under its lock so
// that two tests starting together never pick the same one; -1 when the whole range is in use.
int takeNextNumber()
{
    // Without the counter (another user's file) the numbers are spread by process instead.
    const int fd = ::open(kCounterPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666); // best effort: every user's tests share it
        ::flock(fd, LOCK_EX);
    }
    char text[16] = {};
    const ssize_t read = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : 0;
    int next = read > 0 ? std::atoi(text) : 0;
    if (next < kFirstDisplay || next >= kFirstDisplay + kDisplayCount)
        next = kFirstDisplay + int(::getpid() % kDisplayCount);
    int chosen = -1;
    for (int i = 0; i < kDisplayCount && chosen < 0; ++i) {
        const int candidate = kFirstDisplay + (next - kFirstDisplay + i) % kDisplayCount;
        if (!XvfbServer::displayInUse(candidate))
            chosen = candidate;
    }
    if (fd < 0)
        return chosen;
    if (chosen >= 0) {
        // A counter that cannot be written only makes numbers come round sooner; Xvfb's own lock
        // and the in-use check still guard them.
        const QByteArray after = QByteArray::number(chosen + 1);
        const bool written = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, after.constData(), size_t(after.size()), 0) == after.size();
        Q_UNUSED(written);
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return chosen;
}

// Waits up to timeoutMs for done(), polling; the harness's own bound, never a test's outcome.
template <typename Done>
bool waitUntil(Done done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}
} // namespace

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::displayInUse(int n)
{
    if (QFile::exists(lockPath(n)) || QFile::exists(socketPath(n)))
        return true;
    // A server that is going away may have removed its files and still hold its abstract socket.
    QFile sockets(QStringLiteral("/proc/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    const QByteArray abstractName = QByteArrayLiteral(" @") + socketPath(n).toLatin1();
    const QByteArray pathName = QByteArrayLiteral(" ") + socketPath(n).toLatin1();
    for (const QByteArray& line : sockets.readAll().split('\n')) {
        if (line.endsWith(abstractName) || line.endsWith(pathName))
            return true;
    }
    return false;
}

bool XvfbServer::acceptsConnection(const QString& display)
{
    xcb_connection_t* connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool connected = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return connected;
}

bool XvfbServer::start(QSize screen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        error_ = QStringLiteral("Xvfb is not installed");
        return false;
    }
    // Another program may take a number between our look and Xvfb's lock: then the next one.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const int number = takeNextNumber();
        if (number < 0) {
            error_ = QStringLiteral("no free X display number between %1 and %2").arg(kFirstDisplay).arg(kFirstDisplay + kDisplayCount - 1);
            return false;
        }
        if (startOn(number, screen))
            return true;
    }
    return false;
}

bool XvfbServer::startOn(int number, QSize screen)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString name = QStringLiteral(":%1").arg(number);
    // -noreset: the readiness probe below is the server's first client, and a server that resets
    // when it leaves would be regenerating just as the test's first program connects.
    process_.start(xvfb, {name, QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()), QStringLiteral("-nolisten"),
                          QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!process_.waitForStarted(10000)) {
        error_ = QStringLiteral("Xvfb did not start: ") + process_.errorString();
        return false;
    }
    // Xvfb writes the display number once it listens, and its newline in a write of its own: a
    // busy machine can hand over the number alone, so only the whole line counts.
    waitUntil([&] {
        process_.waitForReadyRead(50);
        return process_.canReadLine() || process_.state() == QProcess::NotRunning;
    }, 30000);
    const QByteArray line = process_.canReadLine() ? process_.readLine().trimmed() : QByteArray();
    if (line != QByteArray::number(number)) {
        error_ = QStringLiteral("Xvfb did not start on %1: %2").arg(name, QString::fromLocal8Bit(process_.readAllStandardError()).right(500));
        stop();
        return false;
    }
    number_ = number;
    display_ = name;
    // Listening is not yet accepting under a heavy load: nothing is started on the display before
    // a client has really connected.
    const bool accepts = waitUntil([&] { return process_.state() != QProcess::Running || acceptsConnection(display_); }, 20000);
    if (!accepts || process_.state() != QProcess::Running) {
        error_ = QStringLiteral("Xvfb on %1 accepts no connection: %2").arg(name, QString::fromLocal8Bit(process_.readAllStandardError()).right(500));
        stop();
        return false;
    }
    return true;
}

void XvfbServer::stop()
{
    const qint64 pid = process_.processId();
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    if (number_ < 0)
        return;
    // A server that ended on its own removed its lock and socket; one that had to be killed left
    // them, and they are ours to remove only while the lock still names our server.
    if (!waitUntil([&] { return !displayInUse(number_); }, 5000)) {
        QFile lock(lockPath(number_));
        if (pid > 0 && lock.open(QIODevice::ReadOnly) && lock.readAll().trimmed().toLongLong() == pid) {
            lock.close();
            QFile::remove(socketPath(number_));
            QFile::remove(lockPath(number_));
        }
    }
    number_ = -1;
    display_.clear();
}

} // namespace kelvara::test
