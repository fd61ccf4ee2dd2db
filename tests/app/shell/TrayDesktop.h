#pragma once

#include "support/PrivateSessionBus.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace kelvara::test {

// A private desktop for one test: Xvfb on a display it picks itself, a session bus of its own and
// trayer as the tray host. Everything it starts is stopped when it goes.
class TrayDesktop {
public:
    // trayHost false: no tray host runs, as on a desktop without a system tray.
    explicit TrayDesktop(bool trayHost = true, QSize screen = QSize(1024, 768));
    ~TrayDesktop();

    // Empty when it runs; else what failed.
    QString error() const { return error_; }
    QString display() const { return display_; }
    QString busAddress() const { return bus_.address; }
    // DISPLAY and the bus address over the given environment.
    QProcessEnvironment environment(QProcessEnvironment base) const;

    // Starts trayer as the tray host (also later, after the program); false with error() set when
    // it does not come up.
    bool startTrayHost();

    // Starts openbox as the window manager (startOpenbox); false with error() set when it does not
    // come up.
    bool startWindowManager();

    // Starts the accessibility bus (at-spi-bus-launcher) on this desktop's bus; false with error()
    // set when it does not come up.
    bool startAccessibilityBus();

    // The tray host's panel (holding our one icon), once it has one; empty while none shows.
    QRect trayRect() const;
    // Where the X server has the visible window whose title matches the pattern (its frame left
    // out); empty while none shows.
    QRect windowPlace(const QString& titlePattern) const;
    // xdotool against this display.
    bool click(const QPoint& at, int button = 1) const;
    bool key(const QString& name) const;
    // A key held down and let go again, as separate events.
    bool keyDown(const QString& name) const;
    bool keyUp(const QString& name) const;
    // A screenshot of the whole screen.
    bool screenshot(const QString& path) const;

private:
    bool runTool(const QString& program, const QStringList& args, QByteArray* out = nullptr) const;
    QString error_;
    QString display_;
    XvfbServer xvfb_;
    PrivateSessionBus bus_;
    std::unique_ptr<QProcess> windowManager_;
    std::unique_ptr<QProcess> trayer_;
    std::unique_ptr<QProcess> accessibility_;
};

// Starts at-spi-bus-launcher in env on the bus at busAddress and waits (bounded) until it owns its
// name; empty when it runs, else what failed.
QString startAccessibilityLauncher(const QProcessEnvironment& env, const QString& busAddress, std::unique_ptr<QProcess>& launcher);

// Stops a child: SIGTERM, then SIGKILL after a bound.
void stopProcess(QProcess& process);

} // namespace kelvara::test
