#include "core/shell/GraphicalSession.h"

namespace kelvara {

GraphicalSessionChoice chooseGraphicalSession(const GraphicalSessionEnvironment& environment)
{
    if (!environment.qtPlatform.isEmpty())
        return {true, {}};
    if (!environment.waylandDisplay.isEmpty() && environment.display.isEmpty())
        return {true, QStringLiteral("wayland")};
    if (!environment.display.isEmpty())
        return {true, {}};
    return {false, {}};
}

QString noGraphicalSessionMessage(const QString& platform)
{
    const QString why = platform.isEmpty() ? QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set")
                                           : QStringLiteral("the Qt platform \"%1\" could not start").arg(platform);
    return QStringLiteral("[Kelvara] Kelvara needs a graphical session (X11 or Wayland): %1.").arg(why);
}

} // namespace kelvara
