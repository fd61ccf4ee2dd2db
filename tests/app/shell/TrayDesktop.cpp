/*
 * Builds a private X desktop for a test. It checks that the tools are installed, then starts Xvfb
 * and a session bus carrying that display, and optionally trayer; the first failure is stored in
 * error_ and the constructor stops there. A window manager and the accessibility launcher start
 * only on request. Every tool runs through runTool with environment(), which points DISPLAY and
 * the bus address at this desktop. xdotool queries turn window ids into rectangles through
 * shellGeometry. The destructor stops the child processes first, then the bus, and then Xvfb.
 */
#include "TrayDesktop.h"

#include "support/TestSupport.h"
#include "support/WindowManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>

namespace kelvara::test {

namespace {
// The place in what `xdotool getwindowgeometry --shell` prints.
QRect shellGeometry(const QByteArray& printed)
{
    // A key that is missing leaves its value at 0. For example, "X=10\nY=20\nWIDTH=30\nHEIGHT=40"
    // gives QRect(10, 20, 30, 40).
    int x = 0, y = 0, w = 0, h = 0;
    for (const QByteArray& line : printed.split('\n')) {
        // Gives -1 for a line that does not start with key, so each line sets at most the field it
        // names.
        const auto value = [&](const char* key) { return line.startsWith(key) ? line.mid(int(strlen(key))).toInt() : -1; };
        if (value("X=") >= 0) x = value("X=");
        if (value("Y=") >= 0) y = value("Y=");
        if (value("WIDTH=") >= 0) w = value("WIDTH=");
        if (value("HEIGHT=") >= 0) h = value("HEIGHT=");
    }
    return QRect(x, y, w, h);
}
} // namespace

void stopProcess(QProcess& process)
{
    // A process that never started or has already finished needs nothing.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

TrayDesktop::TrayDesktop(bool trayHost, QSize screen)
{
    // All four tools are required even when trayHost is false.
    for (const char* tool : {"dbus-daemon", "trayer", "xdotool", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            error_ = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
            return;
        }
    }
    // Each step returns on failure, leaving the later ones unstarted and error_ set.
    if (!xvfb_.start(screen)) {
        error_ = xvfb_.error();
        return;
    }
    display_ = xvfb_.display();

    QProcessEnvironment busEnv = QProcessEnvironment::systemEnvironment();
    busEnv.insert(QStringLiteral("DISPLAY"), display_);
    if (!bus_.start(busEnv)) {
        error_ = bus_.error;
        return;
    }

    // Any failure is left in error_; the caller reads error() after construction.
    if (trayHost)
        startTrayHost();
}

bool TrayDesktop::startTrayHost()
{
    trayer_ = std::make_unique<QProcess>();
    trayer_->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    trayer_->start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                              QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                              QStringLiteral("--height"), QStringLiteral("24"), QStringLiteral("--SetDockType"),
                                              QStringLiteral("true")});
    if (!trayer_->waitForStarted(5000)) {
        error_ = QStringLiteral("trayer did not start");
        return false;
    }
    // trayer owns the tray selection once its window exists.
    QByteArray out;
    // xdotool search exits non-zero while no window matches, so runTool stays false until trayer's
    // window exists. It is polled for up to 10 s.
    if (!runUntil([&] { return runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")}, &out); },
                  std::chrono::seconds(10))) {
        error_ = QStringLiteral("trayer shows no window");
        return false;
    }
    return true;
}

TrayDesktop::~TrayDesktop()
{
    // The children go first, while the bus and display they use still exist.
    for (auto* p : {accessibility_.get(), trayer_.get(), windowManager_.get()}) {
        if (p)
            stopProcess(*p);
    }
    bus_.stop();
    xvfb_.stop();
}

bool TrayDesktop::startWindowManager()
{
    // startOpenbox fills windowManager_, so the destructor stops it; an empty error means success.
    error_ = startOpenbox(environment(QProcessEnvironment::systemEnvironment()), windowManager_);
    return error_.isEmpty();
}

bool TrayDesktop::startAccessibilityBus()
{
    error_ = startAccessibilityLauncher(environment(QProcessEnvironment::systemEnvironment()), bus_.address, accessibility_);
    return error_.isEmpty();
}

QString startAccessibilityLauncher(const QProcessEnvironment& env, const QString& busAddress, std::unique_ptr<QProcess>& launcher)
{
    const QString program = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
    if (!QFile::exists(program))
        return QStringLiteral("at-spi-bus-launcher is not installed");
    launcher = std::make_unique<QProcess>();
    launcher->setProcessEnvironment(env);
    // The launcher's stderr shows in the test's output, while its stdout stays in the pipe.
    launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher->start(program, {QStringLiteral("--launch-immediately")});
    const QString name = QStringLiteral("accessibility-probe");
    bool owned = false;
    {
        // A named connection, so it can be dropped below. The inner scope destroys the
        // QDBusConnection object before disconnectFromBus is called.
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        // The wait ends early if the launcher exits. owned is true only if org.a11y.Bus appeared
        // within 20 s and the launcher is still running.
        owned = bus.isConnected()
            && runUntil([&] { return launcher->state() == QProcess::NotRunning
                                  || bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value(); },
                        std::chrono::seconds(20))
            && launcher->state() != QProcess::NotRunning;
    }
    QDBusConnection::disconnectFromBus(name);
    return owned ? QString() : QStringLiteral("at-spi-bus-launcher did not start");
}

// base is taken by value, so the caller's environment is untouched.
QProcessEnvironment TrayDesktop::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), display_);
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address);
    // Neither a platform setting nor a Wayland display from the test's own environment can send a
    // program elsewhere.
    base.remove(QStringLiteral("QT_QPA_PLATFORM"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

bool TrayDesktop::runTool(const QString& program, const QStringList& args, QByteArray* out) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
    tool.start(program, args);
    // Bounded at 10 s; on a timeout the tool is killed, out is left unchanged, and the result is
    // false.
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished(1000);
        return false;
    }
    // Stdout is stored even when the tool failed; the return value tells the caller whether to
    // trust it.
    if (out)
        *out = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QRect TrayDesktop::trayRect() const
{
    QByteArray ids;
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("trayer")}, &ids))
        return {};
    QRect best;
    // Each visible trayer window is measured, and the largest one that passes the size test below
    // is kept.
    for (const QByteArray& id : ids.split('\n')) {
        if (id.trimmed().isEmpty())
            continue;
        QByteArray geometry;
        if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(id.trimmed())}, &geometry))
            continue;
        const QRect place = shellGeometry(geometry);
        // The panel is the trayer window that holds icons: at least an icon's size.
        if (place.width() >= 16 && place.height() >= 16 && place.width() * place.height() > best.width() * best.height())
            best = place;
    }
    return best;
}

QRect TrayDesktop::windowPlace(const QString& titlePattern) const
{
    QByteArray ids;
    if (!runTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), titlePattern}, &ids))
        return {};
    // Only the first matching window is measured.
    const QByteArray id = ids.split('\n').value(0).trimmed();
    QByteArray geometry;
    if (id.isEmpty() || !runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::fromLatin1(id)}, &geometry))
        return {};
    return shellGeometry(geometry);
}

bool TrayDesktop::click(const QPoint& at, int button) const
{
    // One xdotool call moves the pointer and clicks, so no other event comes between the two.
    return runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                              QStringLiteral("click"), QString::number(button)});
}

bool TrayDesktop::key(const QString& name) const { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), name}); }

bool TrayDesktop::keyDown(const QString& name) const { return runTool(QStringLiteral("xdotool"), {QStringLiteral("keydown"), name}); }

bool TrayDesktop::keyUp(const QString& name) const { return runTool(QStringLiteral("xdotool"), {QStringLiteral("keyup"), name}); }

bool TrayDesktop::screenshot(const QString& path) const
{
    // import -window root captures the whole screen of this display into the file at path.
    return runTool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
}

} // namespace kelvara::test
