#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kelvara::test {

// A PulseAudio server of one test's own, in a temp folder, with a null sink's monitor as the
// default source (the microphone). Unlike the shared test server it can be stopped and started
// again on the same socket. Stopped when destroyed.
class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // Starts (or starts again) the server and waits until it answers; false with error() set.
    bool start();
    void stop();
    // Stops the server's process (SIGSTOP) as a hung server: its socket still takes connections,
    // but nothing answers. Returns once the process is stopped; false with error() set.
    bool freeze();
    // Lets it run again (SIGCONT) and waits until it answers; false with error() set.
    bool thaw();
    // Kills the server (SIGKILL), as a crash would: its clients lose the connection, and its
    // socket file stays behind for the next start(). False with error() set.
    bool kill();
    // "unix:<socket>", the same across restarts.
    QString address() const;
    // The environment for a client program of this server.
    QProcessEnvironment clientEnvironment() const;
    QString error() const { return error_; }

private:
    bool pactl(const QStringList& args) const;
    // Whether the running server answers within 10 s (polled); false at once once it has exited.
    bool answersWithin10s() const;
    // The process state letter of /proc/<pid>/stat ('T' when stopped), or 0 when unknown.
    char processState() const;

    std::unique_ptr<QTemporaryDir> dir_;
    QProcess server_;
    QString error_;
};

} // namespace kelvara::test
