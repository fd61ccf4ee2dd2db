#pragma once

#include <QString>

namespace kelvara {

// The display variables of the environment Kelvara starts in.
struct GraphicalSessionEnvironment {
    // Braced so that tables of environments may leave the last ones out.
    QString qtPlatform{};     // QT_QPA_PLATFORM
    QString display{};        // DISPLAY
    QString waylandDisplay{}; // WAYLAND_DISPLAY
    QString waylandSocket{};  // WAYLAND_SOCKET
    QString runtimeDir{};     // XDG_RUNTIME_DIR
};

// Whether a Qt platform can start at all, and which one to ask for.
struct GraphicalSessionChoice {
    bool usable = false;
    // The value to give QT_QPA_PLATFORM; empty leaves Qt's own choice.
    QString qtPlatform;
};

// A platform named by the user stays; a Wayland session without X11 runs natively on Wayland (Qt
// would otherwise try X11 and abort); with DISPLAY set Qt chooses as before; with neither there is
// nothing to show windows on. A Wayland display named relative to a runtime folder that is not set
// can't be reached: that choice is unusable, with "wayland" as the platform that could not start.
GraphicalSessionChoice chooseGraphicalSession(const GraphicalSessionEnvironment& environment);

// The one line said before leaving when no window can be shown. platform: the Qt platform that
// failed to start, or empty when no display variable is set at all.
QString noGraphicalSessionMessage(const QString& platform = {});

} // namespace kelvara
