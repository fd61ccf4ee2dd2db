#pragma once

#include <QProcess>
#include <QString>

namespace kelvara::test {

// A session bus of the test's own: dbus-daemon picks its socket and prints the address. Stopped
// when this goes.
class PrivateSessionBus {
public:
    ~PrivateSessionBus();
    // False with error() set when the daemon is missing or did not start.
    bool start();
    QString address() const { return address_; }
    QString error() const { return error_; }

private:
    QProcess process_;
    QString address_;
    QString error_;
};

} // namespace kelvara::test
