/*
 * Decides from the display variables whether a Qt platform can start and which one to ask for, and
 * builds the one line printed when none can. A platform named by the user wins; a Wayland-only
 * session asks for "wayland"; DISPLAY alone leaves Qt its own choice.
 */
#include "core/shell/GraphicalSession.h"

namespace kelvara {

GraphicalSessionChoice chooseGraphicalSession(const GraphicalSessionEnvironment& environment)
{
    if (!environment.qtPlatform.isEmpty())
        return {true, {}};
    // WAYLAND_DISPLAY "wayland-0" with no DISPLAY, WAYLAND_SOCKET or XDG_RUNTIME_DIR gives {false,
    // "wayland"}. An absolute path such as "/run/w-0", or a set socket, is reachable without the
    // runtime folder.
    if (!environment.waylandDisplay.isEmpty() && environment.display.isEmpty()) {
        // The Wayland library would look for the socket in the runtime folder, and say so itself.
        const bool reachable = !environment.waylandSocket.isEmpty() || environment.waylandDisplay.startsWith(QLatin1Char('/')) ||
                               !environment.runtimeDir.isEmpty();
        return {reachable, QStringLiteral("wayland")};
    }
    if (!environment.display.isEmpty())
        return {true, {}};
    return {false, {}};
}

QString noGraphicalSessionMessage(const QString& platform)
{
    // An empty platform means chooseGraphicalSession found no display variable at all.
    const QString why = platform.isEmpty() ? QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")
                                           : QStringLiteral("the Qt platform \"%1\" could not start").arg(platform);
    return QStringLiteral("[Kelvara] Kelvara needs a graphical session (X11 or Wayland): %1.").arg(why);
}

} // namespace kelvara
