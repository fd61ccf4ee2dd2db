#pragma once

#include "platform/hotkeys/HotkeyRegistering.h"

namespace kelvara {

// This session's shortcut facility, created on first use (main thread): key grabs on an X11
// session; the GlobalShortcuts portal on a Wayland session (WAYLAND_DISPLAY set) where the desktop
// offers it; otherwise a registrar that refuses every chord.
HotkeyRegistering& systemHotkeyRegistrar();
// The XInput2 watcher on an X11 session; none on Wayland, where no client sees other clients' keys.
ModifierKeySource* systemModifierKeySource();

// Refuses every registration: no facility in this session.
class UnavailableHotkeyRegistrar : public HotkeyRegistering {
public:
    HotkeyRegistration registerHotkey(quint32, quint32, std::function<void()>, std::function<void()> = {}) override
    {
        return {nullptr, HotkeyRefusal::unsupported};
    }
    bool hasService() const override { return false; }
};

} // namespace kelvara
