#pragma once

#include <QProcess>
#include <QString>

namespace kelvara::test {

// A private session bus for one test: the daemon picks its own socket and prints it. Services it
// knows (the accessibility bus launcher, dconf) are started on it on demand. Stopped when destroyed.
class PrivateSessionBus {
public:
    // false with error set when dbus-daemon is missing or does not start.
    bool start();
    ~PrivateSessionBus();

    QProcess process;
    QString address;
    QString error;
};

} // namespace kelvara::test
