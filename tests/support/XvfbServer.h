#pragma once

#include <QProcess>
#include <QString>

namespace kelvara::test {

// A private X server for one test: Xvfb picks a free display number itself (-displayfd), so tests
// of several developers and runs never meet. Stopped when destroyed.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server; false with error() set when Xvfb is missing or does not come up.
    bool start();
    void stop();
    // ":N" once started.
    QString display() const { return display_; }
    QString error() const { return error_; }

private:
    QProcess process_;
    QString display_;
    QString error_;
};

} // namespace kelvara::test
