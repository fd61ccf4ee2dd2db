#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

// One process per user: a lock file and a local socket in $XDG_RUNTIME_DIR/Kelvara (0700). A later
// start finds the lock, asks the running process to show its popover and leaves. The socket also
// takes the two commands a desktop shortcut can run (`kelvara --speak`, `kelvara --pause`), and
// nothing else. The running process answers each request with one line: "ok", or "refused " and
// the reason, which the command says to its user.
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

    // Asked before a speak or pause request is carried out: a text refuses it (and goes back to the
    // command that sent it), none lets it through. Main thread.
    using CommandCheck = std::function<std::optional<QString>(Request)>;
    void setCommandCheck(CommandCheck check) { check_ = std::move(check); }

    // What became of a request.
    struct Delivery {
        bool delivered = false;         // a running process took it
        std::optional<QString> refusal; // and said why it won't carry it out
    };
    // Delivers request to the process running in folder (not delivered when none takes it within
    // waitMs), then waits up to replyMs for its answer. A process that hangs up without answering,
    // or answers late, took the request. Blocks; any thread but the running process's own.
    static Delivery deliver(const QString& folder, Request request, int waitMs, int replyMs);
    // Delivers request without waiting for the answer; false when none takes it within waitMs.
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
    CommandCheck check_;
    QLocalServer server_;
};

} // namespace kelvara
