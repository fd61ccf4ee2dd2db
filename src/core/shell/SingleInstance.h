#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>

namespace kelvara {

// One process per user: a lock file and a local socket in $XDG_RUNTIME_DIR/Kelvara (0700). A later
// start finds the lock, asks the running process to show its popover and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { primary, notifiedRunning, failed };

    // The folder of the lock and the socket, created 0700 (and set so when it exists).
    static QString runtimeFolder();

    // folder: where the lock and the socket live (tests give their own).
    explicit SingleInstance(QString folder = runtimeFolder(), QObject* parent = nullptr);

    // waitMs: how long to wait for the lock (a relaunch waits for the old process to go).
    Outcome acquire(int waitMs);

signals:
    // Another start asked this process to show itself.
    void showRequested();

private:
    bool notifyRunning();

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

} // namespace kelvara
