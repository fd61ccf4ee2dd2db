#pragma once

#include <QProcess>
#include <QSize>
#include <QString>

namespace kelvara::test {

// A private X server for one test. Tests of several developers and runs share the machine's
// display numbers, so a number is taken only when nothing of an earlier server is left on it, and
// the numbers go round a range rather than starting at the lowest free one: a server that another
// test is just stopping never hands its number to the next test. Stopped when destroyed.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server and returns once a client can connect to it (bounded); false with error()
    // set when Xvfb is missing or does not come up.
    bool start(QSize screen = QSize(1024, 768));
    // Ends the server and returns once its process, lock file and sockets are gone (bounded).
    void stop();
    // ":N" once started.
    QString display() const { return display_; }
    QString error() const { return error_; }

    // True while anything of display number n is on this machine: its lock file, its socket file,
    // or a socket bound to its name (an X server still listening, or still closing its clients).
    static bool displayInUse(int n);
    // True when a client can open a connection to display (":N") right now.
    static bool acceptsConnection(const QString& display);

private:
    bool startOn(int number, QSize screen);
    QProcess process_;
    int number_ = -1;
    QString display_;
    QString error_;
};

} // namespace kelvara::test
