/*
 * Runs a private Wayland desktop for one test and lets the test act on it as a user. The
 * constructor starts weston, either headless or on its X11 back end inside a private Xvfb, with
 * its runtime folder in a temporary directory. It waits until weston answers a protocol round
 * trip, then starts the session bus and the accessibility launcher, and stops at the first
 * failure, which it records in error_. Helper clients (wl-copy, wl-paste, weston-simple-shm, the
 * screenshooter, weston-debug) run with environment() plus that runtime folder. Pointer input goes
 * through xdotool on Xvfb, and views() parses weston's scene graph so callers can find windows and
 * the pointer's owner.
 */
#include "WaylandDesktop.h"

#include "TrayDesktop.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace kelvara::test {

namespace {
// Connects to the compositor at socketPath and sends wl_display.sync; true once the answer (the
// callback's done event) comes back, which weston sends only from its running event loop.
bool answersRoundTrip(const QString& socketPath)
{
    QLocalSocket client;
    client.connectToServer(socketPath);
    if (!client.waitForConnected(2000))
        return false;
    // Object 1 (wl_display), opcode 0 (sync), message size 12, new callback object 2.
    const quint32 request[3] = {1, (12u << 16) | 0u, 2};
    // The words are written in host byte order, which is the order Wayland uses over its local
    // socket.
    client.write(reinterpret_cast<const char*>(request), sizeof request);
    if (!client.waitForBytesWritten(2000))
        return false;
    QByteArray answer;
    // Any 8 bytes, the size of one message header, count as the answer. Each wait for more data
    // lasts up to 2 s.
    while (answer.size() < 8 && client.waitForReadyRead(2000))
        answer += client.readAll();
    return answer.size() >= 8;
}
} // namespace

// runtime_ is created first so its path exists for every later step, even when weston is missing.
WaylandDesktop::WaylandDesktop(Input input) : runtime_(std::make_unique<QTemporaryDir>())
{
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty()) {
        error_ = QStringLiteral("weston is not installed");
        return;
    }
    // Wayland wants its runtime folder private to the user.
    QFile::setPermissions(runtime_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
    // Removing both keeps weston from nesting into the tester's own session. With a keyboard,
    // DISPLAY is put back, pointing at the private Xvfb.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QString backend = QStringLiteral("headless-backend.so");
    if (input == Input::keyboard) {
        // The X screen is the output plus a strip below it: 1280x800 plus 100 gives 1280x900, and
        // movePointer uses that strip.
        if (!xvfb_.start(output().size() + QSize(0, belowOutput))) {
            error_ = xvfb_.error();
            return;
        }
        env.insert(QStringLiteral("DISPLAY"), xvfb_.display());
        backend = QStringLiteral("x11-backend.so");
    }
    weston_.setProcessEnvironment(env);
    weston_.setProcessChannelMode(QProcess::MergedChannels);
    weston_.setStandardOutputFile(runtime_->path() + QStringLiteral("/weston.log"));
    // --debug lets the screenshooter in; --idle-time=0 keeps the output from blanking.
    weston_.start(weston, {QStringLiteral("--backend=") + backend, QStringLiteral("--use-pixman"), QStringLiteral("--debug"),
                           QStringLiteral("--socket=kelvara-wayland"), QStringLiteral("--width=%1").arg(output().width()),
                           QStringLiteral("--height=%1").arg(output().height()),
                           QStringLiteral("--idle-time=0")});
    // An absolute path inside the runtime folder, with the same name passed as --socket.
    socket_ = runtime_->path() + QStringLiteral("/kelvara-wayland");
    // The socket file exists from the moment it is bound, before weston listens and long before it
    // serves clients: ready once it has answered a client's round trip.
    if (!runUntil([&] { return weston_.state() == QProcess::NotRunning || (QFile::exists(socket_) && answersRoundTrip(socket_)); },
                  std::chrono::seconds(30))
        || weston_.state() == QProcess::NotRunning) {
        // The wait also ends when weston exits, hence the second state check. Only the last 2000
        // bytes of weston's log go into error_.
        QFile log(runtime_->path() + QStringLiteral("/weston.log"));
        log.open(QIODevice::ReadOnly);
        error_ = QStringLiteral("weston did not start: ") + QString::fromLocal8Bit(log.readAll().right(2000));
        return;
    }
    // The bus starts only once weston answers, so the accessibility launcher gets both
    // WAYLAND_DISPLAY and the bus address through environment().
    if (!bus_.start()) {
        error_ = bus_.error;
        return;
    }
    error_ = startAccessibilityLauncher(environment(QProcessEnvironment::systemEnvironment()), bus_.address, accessibility_);
}

// Clients are stopped before weston. xvfb_ and runtime_ go afterwards, through their own
// destructors, in reverse member order.
WaylandDesktop::~WaylandDesktop()
{
    if (copier_)
        stopProcess(*copier_);
    if (another_)
        stopProcess(*another_);
    if (accessibility_)
        stopProcess(*accessibility_);
    stopProcess(weston_);
}

QProcessEnvironment WaylandDesktop::environment(QProcessEnvironment base) const
{
    base.remove(QStringLiteral("DISPLAY"));
    // With no platform named, Qt chooses from WAYLAND_DISPLAY and XDG_SESSION_TYPE.
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    base.insert(QStringLiteral("WAYLAND_DISPLAY"), socket_);
    base.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address);
    base.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return base;
}

QProcessEnvironment WaylandDesktop::clientEnvironment() const
{
    QProcessEnvironment env = environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
    return env;
}

// Stops and replaces whatever process already held the slot. Standard output is dropped and errors
// still reach the test's output.
bool WaylandDesktop::startClient(std::unique_ptr<QProcess>& process, const QString& program, const QStringList& arguments) const
{
    if (process)
        stopProcess(*process);
    process = std::make_unique<QProcess>();
    process->setProcessEnvironment(clientEnvironment());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(program, arguments);
    // Only checks that the program started, not that it did its work.
    return process->waitForStarted(5000);
}

// Succeeds only once a paste reads back exactly text within 10 s, so a clipboard not yet taken
// counts as failure.
bool WaylandDesktop::copyInAnotherApplication(const QString& text)
{
    // In the foreground, so that it is this process that serves the text and is stopped with us.
    return startClient(copier_, QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--"), text})
           && runUntil([&] { return pasteInAnotherApplication() == text; }, std::chrono::seconds(10));
}

QString WaylandDesktop::pasteInAnotherApplication() const
{
    QProcess paster;
    paster.setProcessEnvironment(clientEnvironment());
    paster.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    // A paste that hangs past 10 s is killed. A nonzero exit, such as an empty clipboard, also
    // gives an empty string.
    if (!paster.waitForFinished(10000)) {
        paster.kill();
        paster.waitForFinished(2000);
        return {};
    }
    return paster.exitCode() == 0 ? QString::fromUtf8(paster.readAllStandardOutput()) : QString();
}

// Each call replaces the previous window through startClient. The result is empty when no placed
// toplevel of that pid shows before runUntil gives up.
QRect WaylandDesktop::openAnotherApplication()
{
    if (!startClient(another_, QStringLiteral("weston-simple-shm"), {}))
        return {};
    QRect shown;
    runUntil([&] {
        for (const View& view : views()) {
            // The last matching view wins, and views with no position yet are skipped.
            if (view.pid == another_->processId() && view.role == QLatin1String("xdg_toplevel") && !view.rect.isEmpty())
                shown = view.rect;
        }
        return !shown.isEmpty();
    });
    return shown;
}

bool WaylandDesktop::xdotool(const QStringList& arguments) const
{
    // Without Input::keyboard there is no X display, so every pointer action fails.
    if (xvfb_.display().isEmpty())
        return false;
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb_.display());
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// For at = (100,100), the pointer goes first to (100,850), in the strip below the 800-pixel
// output, and then enters weston's window at (100,100).
bool WaylandDesktop::movePointer(QPoint at) const
{
    // weston turns X's pointer motion into steps from where it last saw the pointer, which drift;
    // the pointer coming into its window from the strip below it is placed where it enters.
    const QPoint below(at.x(), output().height() + belowOutput / 2);
    for (const QPoint& to : {below, at}) {
        if (!xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}))
            return false;
    }
    return true;
}

bool WaylandDesktop::click(QPoint at) const { return movePointer(at) && xdotool({QStringLiteral("click"), QStringLiteral("1")}); }

// The first view with the cursor role names the client that set the pointer image.
qint64 WaylandDesktop::pointerOwner() const
{
    for (const View& view : views()) {
        if (view.role == QLatin1String("wl_pointer-cursor"))
            return view.pid;
    }
    return 0;
}

bool WaylandDesktop::screenshot(const QString& path) const
{
    // The screenshooter writes a file of its own naming into its working folder.
    QTemporaryDir folder;
    QProcess shooter;
    QProcessEnvironment env = environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
    shooter.setProcessEnvironment(env);
    shooter.setWorkingDirectory(folder.path());
    shooter.start(QStringLiteral("weston-screenshooter"), {});
    if (!shooter.waitForFinished(20000) || shooter.exitCode() != 0)
        return false;
    // QDir::Time sorts newest first, so first() is the latest shot.
    const QStringList shots = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Time);
    if (shots.isEmpty())
        return false;
    // QFile::copy does not overwrite an existing file.
    QFile::remove(path);
    return QFile::copy(folder.path() + QLatin1Char('/') + shots.first(), path);
}

QList<WaylandDesktop::View> WaylandDesktop::views() const
{
    QProcess debug;
    QProcessEnvironment env = environment(QProcessEnvironment::systemEnvironment());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
    debug.setProcessEnvironment(env);
    debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
    // A timed-out dump gives an empty list, which callers treat as nothing shown.
    if (!debug.waitForFinished(20000))
        return {};
    // "View 0 (role xdg_toplevel, PID 123, …):" and, a line below, "position: (x, y) -> (x2, y2)".
    static const QRegularExpression viewLine(QStringLiteral("^\\s*View \\d+ \\(role ([^,]+), PID (\\d+), (.*)\\):$"));
    static const QRegularExpression position(QStringLiteral("^\\s*position: \\((-?\\d+), (-?\\d+)\\) -> \\((-?\\d+), (-?\\d+)\\)"));
    QList<View> views;
    // Pairs a position line only with the View line just before it. Later position lines are
    // ignored until the next View line.
    bool awaitingPosition = false;
    for (const QString& line : QString::fromUtf8(debug.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (const auto view = viewLine.match(line); view.hasMatch()) {
            views.append(View{view.captured(1), view.captured(2).toLongLong(), QRect(), view.captured(3)});
            awaitingPosition = true;
        } else if (const auto at = position.match(line); awaitingPosition && at.hasMatch()) {
            // The -1 makes weston's far corner QRect's inclusive bottom-right: (10,20) -> (110,70)
            // gives a 100x50 rect.
            views.last().rect = QRect(QPoint(at.captured(1).toInt(), at.captured(2).toInt()),
                                      QPoint(at.captured(3).toInt() - 1, at.captured(4).toInt() - 1));
            awaitingPosition = false;
        }
    }
    return views;
}

} // namespace kelvara::test
