/*
 * Keeps one process per user with a lock file in a private runtime folder and a local socket
 * beside it. acquire() checks the folder and takes the lock. When the lock is free it listens as
 * the primary; when another process holds it, it sends that process a show request. deliver() is
 * the client side: it retries the connection until its wait runs out, then reads one reply line.
 * Every request and reply is a single newline-terminated line, and the installed check can refuse
 * speak and pause but never show.
 */
#include "core/shell/SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInstance, "com.kelvara.SingleInstance")

namespace kelvara {

std::optional<SingleInstance::Request> SingleInstance::requestFromLine(const QByteArray& line)
{
    // The bytes must match exactly, newline included, so "show" without its newline, or
    // "show\r\n", names no request.
    for (Request request : {Request::show, Request::speak, Request::pause}) {
        if (line == lineOf(request))
            return request;
    }
    return std::nullopt;
}

QByteArray SingleInstance::lineOf(Request request)
{
    switch (request) {
    case Request::show: return QByteArrayLiteral("show\n");
    case Request::speak: return QByteArrayLiteral("speak\n");
    case Request::pause: return QByteArrayLiteral("pause\n");
    }
    // Reached only for a value outside the enum; the empty line it returns matches no request.
    return {};
}

QString SingleInstance::runtimeFolder()
{
    // XDG_RUNTIME_DIR is used when set and non-empty; otherwise Qt's runtime location.
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString folder = base + QStringLiteral("/Kelvara");
    // ::mkdir makes only one level, so the parent is made first. Failures here are ignored because
    // prepareFolder checks the folder before it is used.
    QDir().mkpath(base);
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

std::optional<QString> SingleInstance::prepareFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is accepted; any other mkdir failure is reported.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("%1 could not be created").arg(folder);
    // Opened without following a link, and made private through that descriptor: a link planted
    // in its place never lends its target the lock or the mode.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat info {};
        // open() failing with a link in place is reported as a link; anything else, such as a
        // plain file, is "not a folder".
        if (::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return QStringLiteral("%1 is a link, not a folder").arg(folder);
        return QStringLiteral("%1 is not a folder").arg(folder);
    }
    struct stat info {};
    std::optional<QString> problem;
    // A failed fstat is treated the same as a folder owned by another user.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid())
        problem = QStringLiteral("%1 belongs to another user").arg(folder);
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        problem = QStringLiteral("%1 could not be made private").arg(folder);
    ::close(fd);
    return problem;
}

SingleInstance::SingleInstance(QString folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::Outcome SingleInstance::acquire(int waitMs)
{
    const QString& folder = folder_;
    // Reset on every call, so problem() describes only the latest attempt.
    problem_ = prepareFolder(folder);
    if (problem_) {
        qCWarning(lcInstance).noquote() << "Cannot keep the instance lock:" << *problem_;
        return Outcome::failed;
    }
    lock_ = std::make_unique<QLockFile>(folder + QStringLiteral("/kelvara.lock"));
    // LockFailedError means a live process holds the lock, so that process is asked to show
    // itself; any other error, such as being unable to write the file, is a failure.
    if (!lock_->tryLock(waitMs)) {
        if (lock_->error() == QLockFile::LockFailedError) {
            return notifyRunning() ? Outcome::notifiedRunning : Outcome::failed;
        }
        qCWarning(lcInstance).noquote() << "Cannot create the instance lock in" << folder;
        return Outcome::failed;
    }
    const QString socket = folder + QStringLiteral("/kelvara.socket");
    // While we hold the lock no live instance owns the path, so a socket left behind by an earlier
    // process is cleared; otherwise listen would find the address in use.
    QLocalServer::removeServer(socket); // ours: we hold the lock
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socket)) {
        qCWarning(lcInstance).noquote() << "Cannot listen on" << socket << server_.errorString();
        // The lock is held, so this process still runs as the only one; it just takes no requests.
        return Outcome::primary;
    }
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        // Every pending connection is drained on each signal. Each client object is freed once it
        // disconnects.
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // One short line per request; anything else is refused.
                const auto request = requestFromLine(client->readLine(64));
                std::optional<QString> refusal;
                // Show always passes, and without a check installed every request passes.
                if (request && *request != Request::show && check_)
                    refusal = check_(*request);
                if (!request) {
                    qCWarning(lcInstance) << "Refused an unknown request on the instance socket";
                } else if (refusal) {
                    qCInfo(lcInstance).noquote() << "Refused the" << lineOf(*request).trimmed() << "command:" << *refusal;
                    // simplified() turns newlines inside the reason into spaces, so "busy\nnow"
                    // goes out as the single line "refused busy now".
                    client->write(QByteArrayLiteral("refused ") + refusal->simplified().toUtf8() + '\n');
                } else {
                    qCInfo(lcInstance).noquote() << "Request on the instance socket:" << lineOf(*request).trimmed();
                    client->write(QByteArrayLiteral("ok\n"));
                    // The signal is emitted only after "ok" has been written.
                    if (*request == Request::show)
                        emit showRequested();
                    else if (*request == Request::speak)
                        emit speakRequested();
                    else
                        emit pauseRequested();
                }
                // Written out before the socket closes.
                client->disconnectFromServer();
            });
        }
    });
    return Outcome::primary;
}

bool SingleInstance::notifyRunning()
{
    // The running process may still be on its way to listening.
    if (send(folder_, Request::show, 3000))
        return true;
    qCWarning(lcInstance) << "Kelvara is running but did not answer";
    return false;
}

bool SingleInstance::send(const QString& folder, Request request, int waitMs)
{
    // With replyMs of 0 the reply loop never waits; only a reply already buffered is read.
    return deliver(folder, request, waitMs, 0).delivered;
}

SingleInstance::Delivery SingleInstance::deliver(const QString& folder, Request request, int waitMs, int replyMs)
{
    const QString socket = folder + QStringLiteral("/kelvara.socket");
    QElapsedTimer waited;
    waited.start();
    // Each attempt allows 500 ms to connect and 1000 ms to write, then sleeps 100 ms. With waitMs
    // 3000, attempts stop once 2900 ms have passed. Being a do-while, even a waitMs of 0 makes one
    // attempt.
    do {
        QLocalSocket client;
        client.connectToServer(socket);
        if (client.waitForConnected(500)) {
            client.write(lineOf(request));
            if (client.waitForBytesWritten(1000)) {
                Delivery delivery{true, std::nullopt};
                QElapsedTimer answer;
                answer.start();
                // Waits for a whole line, a hang-up, or the end of replyMs, whichever comes first.
                while (!client.canReadLine() && client.state() == QLocalSocket::ConnectedState && answer.elapsed() < replyMs)
                    client.waitForReadyRead(int(replyMs - answer.elapsed()));
                const QByteArray reply = client.readLine(1024);
                // A hang-up or a late answer leaves the reply empty: delivered, with no refusal.
                if (reply.startsWith("refused ")) {
                    // Our own process wrote it; still, only plain text reaches the terminal.
                    QString reason = QString::fromUtf8(reply.mid(8)).trimmed();
                    reason.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
                    delivery.refusal = reason;
                }
                client.disconnectFromServer();
                return delivery;
            }
            client.disconnectFromServer();
        }
        if (waited.elapsed() + 100 >= waitMs)
            break;
        QThread::msleep(100);
    } while (true);
    // Nothing accepted within waitMs: not delivered.
    return {};
}

} // namespace kelvara
