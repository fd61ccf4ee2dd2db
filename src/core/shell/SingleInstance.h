#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <memory>
#include <optional>

namespace kelvara {

// One process per user: a lock file and a local socket in $XDG_RUNTIME_DIR/Kelvara (0700). A later
// start finds the lock, asks the running process to show its popover and leaves. The socket also
// takes the two commands a desktop shortcut can run (`kelvara --speak`, `kelvara --pause`), and
// nothing else.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome { primary, notifiedRunning, failed };
    // What another process may ask of the running one.
    enum class Request { show, speak, pause };
    // The request a line read from the socket names; none for anything else.
    static std::optional<Request> requestFromLine(const QByteArray& line);
    // The request's line on the socket.
    static QByteArray lineOf(Request request);

    // The folder of the lock and the socket, created 0700 when missing.
    static QString runtimeFolder();
    // Makes folder the private folder of the lock (created 0700, set so when it exists); what is
    // wrong with it otherwise: a link (never followed), a file, another user's folder.
    static std::optional<QString> prepareFolder(const QString& folder);

    // folder: where the lock and the socket live (tests give their own).
    explicit SingleInstance(QString folder = runtimeFolder(), QObject* parent = nullptr);

    // waitMs: how long to wait for the lock (a relaunch waits for the old process to go).
    // Fails when the folder is not a private folder of ours (see problem()).
    Outcome acquire(int waitMs);
    // Why the last acquire could not use the folder; none when the folder was fine.
    std::optional<QString> problem() const { return problem_; }

    // Delivers request to the process running in folder; false when none answers within waitMs.
    static bool send(const QString& folder, Request request, int waitMs);

signals:
    // Another start asked this process to show itself.
    void showRequested();
    // `kelvara --speak`: start or stop a toggle-mode Speak session.
    void speakRequested();
    // `kelvara --pause`: pause or resume Listen.
    void pauseRequested();

private:
    bool notifyRunning();

    QString folder_;
    std::optional<QString> problem_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

} // namespace kelvara
