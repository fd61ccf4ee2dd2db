/*
 * Picks this session's shortcut registrar and modifier watcher once: the portal on Wayland, X11
 * grabs otherwise, and a registrar that refuses everything when neither is available.
 */
#include "platform/hotkeys/SystemHotkeys.h"

#include "platform/hotkeys/PortalHotkeyRegistrar.h"
#include "platform/hotkeys/X11HotkeyRegistrar.h"
#include "platform/hotkeys/XInputModifierWatcher.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSystemHotkeys, "com.kelvara.hotkeys")

namespace kelvara {

namespace {
bool waylandSession() { return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }
} // namespace

HotkeyRegistering& systemHotkeyRegistrar()
{
    // A function-local static, initialized on the first call and never destroyed; the released
    // unique_ptrs hand their objects to it for the whole process. A Wayland session never falls
    // back to X11 grabs, even when DISPLAY is set.
    static HotkeyRegistering* registrar = [] () -> HotkeyRegistering* {
        if (waylandSession()) {
            if (auto portal = PortalHotkeyRegistrar::createOnSessionBus())
                return portal.release();
            qCWarning(lcSystemHotkeys) << "No GlobalShortcuts portal in this Wayland session: shortcuts are unavailable";
            return new UnavailableHotkeyRegistrar;
        }
        if (auto x11 = X11HotkeyRegistrar::createForApplication())
            return x11.release();
        qCWarning(lcSystemHotkeys) << "No X11 connection: shortcuts are unavailable";
        return new UnavailableHotkeyRegistrar;
    }();
    return *registrar;
}

ModifierKeySource* systemModifierKeySource()
{
    if (waylandSession() || qEnvironmentVariableIsEmpty("DISPLAY"))
        return nullptr;
    // Constructed on the first call that passes the session check and kept for the rest of the
    // process.
    static XInputModifierWatcher watcher;
    return &watcher;
}

} // namespace kelvara
