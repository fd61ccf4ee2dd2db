#pragma once

#include "platform/hotkeys/HotkeyRegistering.h"

#include <QString>

namespace kelvara {

// Watches the held modifiers system-wide through XInput2 raw key events on the root window, over a
// connection of its own (raw events arrive whatever client grabs the keyboard). Keys that are not
// modifiers are dropped as they arrive, once it is noted that one went down while modifiers were
// held: nothing of what is typed is kept or logged. Create and use on the main thread.
class XInputModifierWatcher : public ModifierKeySource {
public:
    // display: an X display name; empty uses $DISPLAY.
    explicit XInputModifierWatcher(QString display = {});
    // None when the display cannot be opened or has no XInput 2.
    std::unique_ptr<ModifierWatchHandle> watch(std::function<void(quint32 flags)> onFlagsChanged,
                                               std::function<void()> onOtherKeyPressed = {}) override;

private:
    QString display_;
};

} // namespace kelvara
