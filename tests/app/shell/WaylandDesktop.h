#pragma once

#include "support/PrivateSessionBus.h"
#include "support/XvfbServer.h"

#include <QList>
#include <QProcess>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kelvara::test {

// A private Wayland desktop for one test: weston on its headless back end (software rendering, so
// screenshots have pixels) with a socket of its own, a private session bus and the accessibility
// bus on it. No X server runs for the programs on it. Everything it starts is stopped when it goes.
class WaylandDesktop {
public:
    // The headless back end has no seat, so no window ever has the keyboard focus. With a keyboard,
    // weston runs in a private X server of its own instead (its X11 back end brings a seat) and
    // focuses each new window as a desktop does; the programs on it still see only Wayland.
    enum class Input { none, keyboard };
    explicit WaylandDesktop(Input input = Input::none);
    ~WaylandDesktop();

    // Empty when it runs; else what failed.
    QString error() const { return error_; }
    QString busAddress() const { return bus_.address; }
    // The Wayland socket (an absolute path, so clients need no runtime folder of weston's).
    QString socket() const { return socket_; }
    // WAYLAND_DISPLAY and the bus over base, with no DISPLAY and no platform named for Qt, and Qt's
    // accessibility on (the test drives the program through it).
    QProcessEnvironment environment(QProcessEnvironment base) const;
    // A screenshot of the whole output (weston's screenshooter), as PNG at path.
    bool screenshot(const QString& path) const;

    // Another application copies text, as the user does in it (wl-copy, which keeps serving it until
    // the desktop goes); false when it did not start. Needs Input::keyboard (a seat).
    bool copyInAnotherApplication(const QString& text);
    // What a paste in another application gets now (wl-paste); empty when nothing.
    QString pasteInAnotherApplication() const;
    // Another application opens a window, which takes the keyboard focus as a new window does (it
    // stays open until the desktop goes); where weston placed it, or an empty rect when it did not
    // show. Needs Input::keyboard.
    QRect openAnotherApplication();
    // The user moves the mouse to at, on the output. Needs Input::keyboard.
    bool movePointer(QPoint at) const;
    // The user clicks the first button at at, on the output, so that weston itself picks the
    // surface that gets it. Needs Input::keyboard (a seat).
    bool click(QPoint at) const;
    // The process whose pointer image shows now (the client under the pointer); 0 when none shows.
    qint64 pointerOwner() const;
    // A surface the compositor shows: its role ("xdg_toplevel", "xdg_popup", …), the process that
    // drew it, and where it lies on the output, as weston itself has placed it.
    struct View {
        QString role;
        qint64 pid = 0;
        QRect rect;
        QString text; // the whole line weston describes it with
    };
    // The surfaces shown now, from weston's scene-graph debug stream; empty when it cannot be read.
    QList<View> views() const;
    static QRect output() { return QRect(0, 0, 1280, 800); }

private:
    // With a keyboard, the X screen reaches this far below weston's window, out of it.
    static constexpr int belowOutput = 100;
    QProcessEnvironment clientEnvironment() const;
    // Starts program as a client of this desktop in process (ending what ran there), its output
    // dropped; false when it did not start.
    bool startClient(std::unique_ptr<QProcess>& process, const QString& program, const QStringList& arguments) const;
    // Runs xdotool on the X server weston draws into; false without one or when it failed.
    bool xdotool(const QStringList& arguments) const;
    QString error_;
    QString socket_;
    std::unique_ptr<QTemporaryDir> runtime_;
    XvfbServer xvfb_;
    QProcess weston_;
    std::unique_ptr<QProcess> copier_;
    std::unique_ptr<QProcess> another_;
    PrivateSessionBus bus_;
    std::unique_ptr<QProcess> accessibility_;
};

} // namespace kelvara::test
