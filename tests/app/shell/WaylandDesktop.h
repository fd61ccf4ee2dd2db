#pragma once

#include "support/PrivateSessionBus.h"
#include "support/XvfbServer.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace kelvara::test {

// A private Wayland desktop for one test: weston on its headless back end (software rendering, so
// screenshots have pixels) with a socket of its own, a private session bus and the accessibility
// bus on it. No X server runs. Everything it starts is stopped when it goes.
//
// The headless back end has no seat, so no clipboard either: withSeat runs weston's X11 back end on
// a private Xvfb instead (its keyboard and pointer make the seat), which no Wayland client sees.
class WaylandDesktop {
public:
    enum class Seat { none, withSeat };
    explicit WaylandDesktop(Seat seat = Seat::none);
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
    // the desktop goes); false when it did not start. Needs withSeat.
    bool copyInAnotherApplication(const QString& text);
    // What a paste in another application gets now (wl-paste); empty when nothing.
    QString pasteInAnotherApplication() const;

private:
    QProcessEnvironment clientEnvironment() const;
    QString error_;
    QString socket_;
    std::unique_ptr<QTemporaryDir> runtime_;
    std::unique_ptr<XvfbServer> x11_;
    QProcess weston_;
    std::unique_ptr<QProcess> copier_;
    PrivateSessionBus bus_;
    std::unique_ptr<QProcess> accessibility_;
};

} // namespace kelvara::test
