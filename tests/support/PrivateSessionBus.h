#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kelvara::test {

// A private session bus for one test: the daemon listens in a folder of its own and prints its
// address. It runs with a configuration of its own whose only service folder is serviceDir, so
// nothing installed on the machine (a desktop portal, a notification daemon) is ever started on
// it; of the machine's services it knows the accessibility bus launcher and dconf, which the
// accessibility tests start on demand. Stopped when destroyed.
class PrivateSessionBus {
public:
    // false with error set when dbus-daemon is missing or does not start. environment: the bus's,
    // which the services it starts inherit.
    bool start(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    void stop();
    ~PrivateSessionBus();

    QProcess process;
    QString address;
    QString error;
    // The folder of .service files this bus may start, and its configuration file.
    QString serviceDir;
    QString configFile;

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

} // namespace kelvara::test
