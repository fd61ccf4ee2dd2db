#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "support/SoundServers.h"

#include <memory>
#include <optional>
#include <vector>

class QTemporaryDir;

namespace kelvara::test {

// A sound server of one test's own, in a temp folder, with a null sink's monitor as the default
// source (the microphone) and that sink the default output. Unlike the shared test servers it can
// be stopped, hung and killed, and started again on the same socket. PulseAudio, or PipeWire with
// WirePlumber and pipewire-pulse: there the process that serves the protocol, pipewire-pulse, is
// the one that hangs or dies, while the graph and its session manager run on, as on a desktop
// where only pipewire-pulse is restarted. Stopped when destroyed.
class PrivatePulseServer {
public:
    explicit PrivatePulseServer(SoundServer kind = SoundServer::pulseAudio);
    SoundServer kind() const { return kind_; }
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts (or starts again) the server and waits until it answers; false with error() set.
    // Without devices it answers with no sink and no source, as pipewire-pulse before its session
    // manager has made them, until makeDevices().
    enum class Devices { withDevices, without };
    bool start(Devices devices = Devices::withDevices);
    // Makes the devices and the defaults, waiting until the server reports the defaults.
    bool makeDevices();
    void stop();
    // Stops the server's process (SIGSTOP) as a hung server: its socket still takes connections,
    // but nothing answers. Returns once the process is stopped; false with error() set.
    bool freeze();
    // Lets it run again (SIGCONT) and waits until it answers; false with error() set.
    bool thaw();
    // Kills the server (SIGKILL), as a crash would: its clients lose the connection, and its
    // socket file stays behind for the next start(). False with error() set.
    bool kill();
    // The processes that carry the sound: PulseAudio, or PipeWire's graph and pipewire-pulse.
    std::vector<qint64> soundProcessIds() const;
    // Whether the server's processes still run; when one does not, what says so in *why: how it
    // ended and the last lines of its log. A test that finds its own server dead knows the
    // failure is the rig's, whatever the capture did.
    bool alive(QString* why = nullptr);
    // "unix:<socket>", the same across restarts.
    QString address() const;
    // The environment for a client program of this server.
    QProcessEnvironment clientEnvironment() const;
    QString error() const { return error_; }

private:
    bool pactl(const QStringList& args) const;
    // What pactl printed, trimmed; nullopt when it failed.
    std::optional<QString> pactlOutput(const QStringList& args) const;
    // Whether the running server answers within 10 s (polled); false at once once it has exited.
    bool answersWithin10s() const;
    // The process state letter of /proc/<pid>/stat ('T' when stopped), or 0 when unknown.
    char processState() const;
    static char processState(qint64 pid);
    QString serverName() const;
    bool startPulseAudio();
    // The graph, its session manager and their private bus, once; then pipewire-pulse.
    bool startPipeWire();
    bool startDaemon(QProcess& process, const QString& program, const QStringList& arguments, const QString& log);

    SoundServer kind_;
    std::unique_ptr<QTemporaryDir> dir_;
    QProcess server_; // PulseAudio, or pipewire-pulse
    QProcess bus_, graph_, sessionManager_;
    QString error_;
};

} // namespace kelvara::test
