#include "support/PrivatePulseServer.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

namespace kelvara::test {

// Unix socket paths are limited to 107 bytes: the folder stays short whatever TMPDIR is.
PrivatePulseServer::PrivatePulseServer() : dir_(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kelvara-pa-XXXXXX")))
{
    QDir().mkpath(dir_->path() + QStringLiteral("/home"));
}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

QString PrivatePulseServer::address() const { return QStringLiteral("unix:") + dir_->path() + QStringLiteral("/native"); }

QProcessEnvironment PrivatePulseServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    return env;
}

bool PrivatePulseServer::pactl(const QStringList& args) const
{
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start(QStringLiteral("pactl"), args);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PrivatePulseServer::start()
{
    for (const char* tool : {"pulseaudio", "pactl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            error_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return false;
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display and no session bus: the server must not try to reach either.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_->path());
    env.insert(QStringLiteral("HOME"), dir_->path() + QStringLiteral("/home"));
    server_.setProcessEnvironment(env);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    server_.setStandardOutputFile(dir_->path() + QStringLiteral("/pulseaudio.log"));
    server_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=false"),
                   QStringLiteral("-n"), QStringLiteral("--use-pid-file=false"),
                   QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + dir_->path()
                       + QStringLiteral("/native"),
                   QStringLiteral("--load=module-null-sink sink_name=private_mic_sink rate=48000"),
                   QStringLiteral("--load=module-remap-source source_name=private_mic master=private_mic_sink.monitor"),
                   QStringLiteral("--log-target=stderr")});
    if (!server_.waitForStarted(5000)) {
        error_ = QStringLiteral("pulseaudio did not start");
        return false;
    }
    if (answersWithin10s())
        return pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic")});
    error_ = QStringLiteral("pulseaudio did not answer within 10 s");
    stop();
    return false;
}

bool PrivatePulseServer::answersWithin10s() const
{
    for (int i = 0; i < 100; ++i) {
        if (server_.state() == QProcess::NotRunning)
            return false;
        if (pactl({QStringLiteral("info")}))
            return true;
        QThread::msleep(100);
    }
    return false;
}

char PrivatePulseServer::processState() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(server_.processId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) S ...": the name may hold spaces and brackets, the state follows its last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype at = line.lastIndexOf(") ");
    return at < 0 || at + 2 >= line.size() ? 0 : line.at(at + 2);
}

bool PrivatePulseServer::freeze()
{
    if (server_.state() != QProcess::Running || ::kill(pid_t(server_.processId()), SIGSTOP) != 0) {
        error_ = QStringLiteral("pulseaudio is not running");
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        if (processState() == 'T')
            return true;
        QThread::msleep(100);
    }
    error_ = QStringLiteral("pulseaudio did not stop within 10 s");
    return false;
}

bool PrivatePulseServer::thaw()
{
    if (server_.state() != QProcess::Running || ::kill(pid_t(server_.processId()), SIGCONT) != 0) {
        error_ = QStringLiteral("pulseaudio is not running");
        return false;
    }
    if (answersWithin10s())
        return true;
    error_ = QStringLiteral("pulseaudio did not answer within 10 s of running again");
    return false;
}

bool PrivatePulseServer::kill()
{
    if (server_.state() != QProcess::Running || ::kill(pid_t(server_.processId()), SIGKILL) != 0) {
        error_ = QStringLiteral("pulseaudio is not running");
        return false;
    }
    if (server_.waitForFinished(10000))
        return true;
    error_ = QStringLiteral("pulseaudio did not end within 10 s of SIGKILL");
    return false;
}

void PrivatePulseServer::stop()
{
    if (server_.state() == QProcess::NotRunning)
        return;
    // A stopped server would hold its SIGTERM until it runs again.
    ::kill(pid_t(server_.processId()), SIGCONT);
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
        server_.kill();
        server_.waitForFinished(5000);
    }
}

} // namespace kelvara::test
