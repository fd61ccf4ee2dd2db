/*
 * Runs a sound server of the test's own in a short temporary folder: PulseAudio alone, or PipeWire
 * as a private dbus-daemon, pipewire, WirePlumber and pipewire-pulse. start() checks the tools,
 * starts the daemons, polls pactl info until the server answers and, when asked, makes a null sink
 * and a source that records it the defaults. Clients reach it through clientEnvironment(), which
 * pactl also uses. freeze, thaw and kill signal the protocol server alone, alive() tells whether
 * it or the graph ended and why, and stop() ends every daemon from the destructor before the
 * folder goes.
 */
#include "support/PrivatePulseServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace kelvara::test {

// Unix socket paths are limited to 107 bytes: the folder stays short whatever TMPDIR is.
PrivatePulseServer::PrivatePulseServer(SoundServer kind)
    : kind_(kind), dir_(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kelvara-pa-XXXXXX")))
{
    // The daemons' HOME and XDG_STATE_HOME point into these folders, so nothing they save reaches
    // the user's own folders.
    QDir().mkpath(dir_->path() + QStringLiteral("/home"));
    QDir().mkpath(dir_->path() + QStringLiteral("/state"));
}

PrivatePulseServer::~PrivatePulseServer() { stop(); }

QString PrivatePulseServer::serverName() const
{
    return kind_ == SoundServer::pulseAudio ? QStringLiteral("pulseaudio") : QStringLiteral("pipewire-pulse");
}

QString PrivatePulseServer::address() const
{
    // pipewire-pulse makes its socket where a desktop's clients look for it, under pulse/.
    return QStringLiteral("unix:") + dir_->path()
        + (kind_ == SoundServer::pulseAudio ? QStringLiteral("/native") : QStringLiteral("/pulse/native"));
}

QProcessEnvironment PrivatePulseServer::clientEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    // PipeWire's own clients find the graph's socket through this folder, next to the PulseAudio
    // address.
    if (kind_ == SoundServer::pipeWire)
        env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), dir_->path());
    return env;
}

bool PrivatePulseServer::pactl(const QStringList& args) const { return pactlOutput(args).has_value(); }

// Returns nullopt when pactl runs past 5 s, crashes or exits non-zero; otherwise it returns the
// trimmed standard output, ready to compare with a name as makeDevices does.
std::optional<QString> PrivatePulseServer::pactlOutput(const QStringList& args) const
{
    QProcess p;
    p.setProcessEnvironment(clientEnvironment());
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool PrivatePulseServer::start(Devices devices)
{
    const QStringList tools = kind_ == SoundServer::pulseAudio
        ? QStringList{QStringLiteral("pulseaudio"), QStringLiteral("pactl")}
        : QStringList{QStringLiteral("pipewire"), QStringLiteral("wireplumber"), QStringLiteral("pipewire-pulse"),
                      QStringLiteral("dbus-daemon"), QStringLiteral("pactl")};
    for (const QString& tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            error_ = QStringLiteral("%1 is not installed").arg(tool);
            return false;
        }
    }
    if (!(kind_ == SoundServer::pulseAudio ? startPulseAudio() : startPipeWire()))
        return false;
    // A server that answers is ready only once the devices, when asked for, are its defaults.
    // makeDevices sets its own error, so the 10 s message below only fills an empty one.
    if (answersWithin10s() && (devices == Devices::without || makeDevices()))
        return true;
    if (error_.isEmpty())
        error_ = QStringLiteral("%1 did not answer within 10 s").arg(serverName());
    // Ends every daemon already started, so this failure leaves none of them running.
    stop();
    return false;
}

// Each daemon gets an environment cut off from the desktop and pointed at the temporary folder.
// Its merged output is appended to its own log there, which alive() quotes.
bool PrivatePulseServer::startDaemon(QProcess& process, const QString& program, const QStringList& arguments,
                                     const QString& log)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display and no session bus of the desktop: the server must not try to reach either.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    env.remove(QStringLiteral("PULSE_SERVER"));
    env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    // Sockets land here: PulseAudio's native socket is named explicitly, and PipeWire's pipewire-0
    // and pulse/native follow from this folder.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_->path());
    env.insert(QStringLiteral("HOME"), dir_->path() + QStringLiteral("/home"));
    if (kind_ == SoundServer::pipeWire) {
        // WirePlumber will not run without a session bus: it gets one of its own. Its configuration
        // keeps it off the machine's sound cards, and it saves its choices in this folder only.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir_->path() + QStringLiteral("/bus"));
        env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), dir_->path());
        // Only WirePlumber reads it, and nothing writes there.
        if (program == QStringLiteral("wireplumber"))
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral(KELVARA_PIPEWIRE_TEST_CONFIG));
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir_->path() + QStringLiteral("/state"));
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir_->path() + QLatin1Char('/') + log, QIODevice::Append);
    process.start(program, arguments);
    // waitForStarted only tells that the program was launched; readiness is judged later, by
    // sockets and pactl.
    if (process.waitForStarted(5000))
        return true;
    error_ = QStringLiteral("%1 did not start").arg(program);
    return false;
}

bool PrivatePulseServer::startPulseAudio()
{
    // As root PulseAudio gives its threads real-time priority and the kernel kills it (SIGXCPU)
    // once one of them runs 200 ms without sleeping: after a freeze, catching up on what its
    // sinks owe takes that long on a busy machine, and the test would lose its server. Its threads
    // keep their priority; only that limit is lifted.
    const QString config = dir_->path() + QStringLiteral("/home/.config/pulse");
    // PulseAudio reads daemon.conf from HOME/.config/pulse, which here is inside the temporary
    // folder.
    QDir().mkpath(config);
    QFile daemonConf(config + QStringLiteral("/daemon.conf"));
    if (!daemonConf.open(QIODevice::WriteOnly) || daemonConf.write("rlimit-rttime = -1\n") < 0) {
        error_ = QStringLiteral("could not write %1").arg(daemonConf.fileName());
        return false;
    }
    daemonConf.close();
    // -n skips the default script, so only the unix protocol module loads, with anonymous access,
    // on the socket that address() names.
    return startDaemon(server_, QStringLiteral("pulseaudio"),
                       {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=false"),
                        QStringLiteral("-n"), QStringLiteral("--use-pid-file=false"),
                        QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + dir_->path()
                            + QStringLiteral("/native"),
                        QStringLiteral("--log-target=stderr")},
                       QStringLiteral("pulseaudio.log"));
}

bool PrivatePulseServer::startPipeWire()
{
    // Polls every 100 ms up to 100 times, about 10 s, and gives up early once the process has
    // ended.
    const auto socketWithin10s = [&](const QString& name, const QProcess& process) {
        for (int i = 0; i < 100; ++i) {
            if (process.state() == QProcess::NotRunning)
                return false;
            if (QFileInfo(dir_->path() + QLatin1Char('/') + name).exists())
                return true;
            QThread::msleep(100);
        }
        return false;
    };
    // Each daemon starts only when it is not already running, in the order its dependents need:
    // the bus WirePlumber uses, then the graph with its socket, then WirePlumber, then
    // pipewire-pulse. A later start reuses the daemons that are still running.
    if (bus_.state() == QProcess::NotRunning) {
        if (!startDaemon(bus_, QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--address=unix:path=") + dir_->path() + QStringLiteral("/bus")},
                         QStringLiteral("bus.log")))
            return false;
        if (!socketWithin10s(QStringLiteral("bus"), bus_)) {
            error_ = QStringLiteral("the session bus for WirePlumber did not open its socket within 10 s");
            return false;
        }
    }
    if (graph_.state() == QProcess::NotRunning) {
        if (!startDaemon(graph_, QStringLiteral("pipewire"), {}, QStringLiteral("pipewire.log")))
            return false;
        if (!socketWithin10s(QStringLiteral("pipewire-0"), graph_)) {
            error_ = QStringLiteral("pipewire did not open its socket within 10 s");
            return false;
        }
    }
    // WirePlumber has no socket to wait for; whether it works shows later, through pactl and the
    // default devices.
    if (sessionManager_.state() == QProcess::NotRunning
        && !startDaemon(sessionManager_, QStringLiteral("wireplumber"), {}, QStringLiteral("wireplumber.log")))
        return false;
    return startDaemon(server_, QStringLiteral("pipewire-pulse"), {}, QStringLiteral("pipewire-pulse.log"));
}

bool PrivatePulseServer::makeDevices()
{
    // A 48000 Hz null sink, and a source remapped from its monitor, so that what is played to
    // private_mic_sink can be recorded from private_mic.
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=private_mic_sink"),
                QStringLiteral("rate=48000")})
        || !pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"), QStringLiteral("source_name=private_mic"),
                   QStringLiteral("master=private_mic_sink.monitor")})) {
        error_ = QStringLiteral("%1 did not make the devices").arg(serverName());
        return false;
    }
    // PipeWire's session manager takes a default only once it knows the device: asked until it
    // reports both.
    for (int i = 0; i < 100; ++i) {
        // The results of setting the defaults are ignored; only reading both back counts, tried
        // every 100 ms for about 10 s.
        pactl({QStringLiteral("set-default-sink"), QStringLiteral("private_mic_sink")});
        pactl({QStringLiteral("set-default-source"), QStringLiteral("private_mic")});
        if (pactlOutput({QStringLiteral("get-default-sink")}) == QStringLiteral("private_mic_sink")
            && pactlOutput({QStringLiteral("get-default-source")}) == QStringLiteral("private_mic"))
            return true;
        QThread::msleep(100);
    }
    error_ = QStringLiteral("%1 did not take the test devices as its defaults within 10 s").arg(serverName());
    return false;
}

// Polls pactl info every 100 ms for about 10 s and gives up early once the protocol server has
// ended; each pactl call may itself wait up to 5 s.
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

// Only the graph and the protocol server are listed, and only while running; for PulseAudio the
// graph never starts, so the list holds the server alone.
std::vector<qint64> PrivatePulseServer::soundProcessIds() const
{
    std::vector<qint64> pids;
    for (const QProcess* process : {&graph_, &server_}) {
        if (process->state() == QProcess::Running)
            pids.push_back(process->processId());
    }
    return pids;
}

// Checks the protocol server and, for PipeWire, the graph. The first one that ended makes the
// result false and, when why is given, fills it with how that process ended and the last lines of
// its log.
bool PrivatePulseServer::alive(QString* why)
{
    struct Part {
        QProcess& process;
        QString name, log;
    };
    const Part parts[] = {{server_, serverName(), serverName() + QStringLiteral(".log")},
                          {graph_, QStringLiteral("pipewire"), QStringLiteral("pipewire.log")}};
    for (const Part& part : parts) {
        if (&part.process == &graph_ && kind_ != SoundServer::pipeWire)
            continue;
        // QProcess learns of an end only from its event loop: a process the kernel has ended
        // (gone, or a zombie) is reaped here so that its exit status can be told.
        const char state = processState(part.process.processId());
        // A process is alive only while QProcess thinks it runs and /proc shows it neither missing
        // (state 0) nor a zombie.
        if (part.process.state() == QProcess::Running && state != 0 && state != 'Z')
            continue;
        // Waits up to 2 s; if the process is still not reaped, the reason reads "is gone".
        part.process.waitForFinished(2000);
        if (why) {
            const QString ended = part.process.state() != QProcess::NotRunning ? QStringLiteral("is gone")
                : part.process.exitStatus() == QProcess::CrashExit
                ? QStringLiteral("was killed by signal %1").arg(part.process.exitCode())
                : QStringLiteral("exited with code %1").arg(part.process.exitCode());
            QFile log(dir_->path() + QLatin1Char('/') + part.log);
            QStringList tail;
            if (log.open(QIODevice::ReadOnly))
                tail = QString::fromUtf8(log.readAll()).trimmed().split(QLatin1Char('\n'));
            *why = QStringLiteral("the test's own %1 %2; the last lines of its log:\n%3")
                       .arg(part.name, ended, tail.mid(std::max<qsizetype>(0, tail.size() - 15)).join(QLatin1Char('\n')));
        }
        return false;
    }
    return true;
}

char PrivatePulseServer::processState() const { return processState(server_.processId()); }

// Returns the one-letter state from /proc/<pid>/stat. It returns 0 for a pid of 0 or less, which
// QProcess reports when it runs nothing, and 0 for a pid with no /proc entry.
char PrivatePulseServer::processState(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (comm) S ...": the name may hold spaces and brackets, the state follows its last ')'.
    const QByteArray line = stat.readAll();
    // For "123 (a) b) S 1 ..." the last ") " is the one before S, so a name that contains ") "
    // does not mislead.
    const qsizetype at = line.lastIndexOf(") ");
    return at < 0 || at + 2 >= line.size() ? 0 : line.at(at + 2);
}

// Sends SIGSTOP to the protocol server only and waits up to 10 s, in 100 ms steps, for /proc to
// show it stopped ('T').
bool PrivatePulseServer::freeze()
{
    if (server_.state() != QProcess::Running || ::kill(pid_t(server_.processId()), SIGSTOP) != 0) {
        error_ = serverName() + QStringLiteral(" is not running");
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        if (processState() == 'T')
            return true;
        QThread::msleep(100);
    }
    error_ = serverName() + QStringLiteral(" did not stop within 10 s");
    return false;
}

// After SIGCONT the server counts as back only once pactl gets an answer again.
bool PrivatePulseServer::thaw()
{
    if (server_.state() != QProcess::Running || ::kill(pid_t(server_.processId()), SIGCONT) != 0) {
        error_ = serverName() + QStringLiteral(" is not running");
        return false;
    }
    if (answersWithin10s())
        return true;
    error_ = serverName() + QStringLiteral(" did not answer within 10 s of running again");
    return false;
}

// Sends SIGKILL to the protocol server only. It is reaped here, so alive() afterwards reports the
// signal.
bool PrivatePulseServer::kill()
{
    if (server_.state() != QProcess::Running || ::kill(pid_t(server_.processId()), SIGKILL) != 0) {
        error_ = serverName() + QStringLiteral(" is not running");
        return false;
    }
    if (server_.waitForFinished(10000))
        return true;
    error_ = serverName() + QStringLiteral(" did not end within 10 s of SIGKILL");
    return false;
}

void PrivatePulseServer::stop()
{
    // The protocol's server first, then the session manager, the graph and their bus.
    for (QProcess* process : {&server_, &sessionManager_, &graph_, &bus_}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // A stopped server would hold its SIGTERM until it runs again.
        ::kill(pid_t(process->processId()), SIGCONT);
        // Terminated with 5 s grace, then killed and given 5 s more.
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

} // namespace kelvara::test
