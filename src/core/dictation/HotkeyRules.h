#pragma once

#include "core/store/DictationHotkey.h"

#include <QString>

#include <optional>

namespace kelvara {

// What the shortcut validators say of a shortcut; the settings' recorder words it for the user.
enum class DictationHotkeyValidation { ok, noModifier, needsTwoModifiers, unsupportedKey, collision, needsKey };
QString toString(DictationHotkeyValidation validation);

// A shortcut as registered (or not), shown beside it in the Listen tab and the settings.
struct DictationHotkeyRegistrationState {
    bool isRegistered = false;
    QString displayName;
    bool usesFallbackChord = false;
    std::optional<QString> reason;
    // Asked of the desktop, which has not answered yet.
    bool registering = false;

    bool operator==(const DictationHotkeyRegistrationState&) const = default;
};

// The key of the global shortcut facility (an X keysym) for a stored key text: "a"…"z", digits and
// their names, and a few named keys. Exact comparison: upper case, function keys and anything else
// give none.
std::optional<quint32> hotKeyKey(const QString& key);

// The HotkeyModifierFlag bits of a shortcut's modifiers; none gives 0.
quint32 eventModifiers(const DictationHotkey& hotkey);

// First match wins: a modifier-only shortcut needs two modifiers and is otherwise ok; then no
// modifier, unsupported key, equal to the Listen shortcut.
DictationHotkeyValidation validateDictationHotkey(const DictationHotkey& hotkey, const DictationHotkey& pauseHotkey);
// First match wins: no key, no modifier, unsupported key, equal to the Speak shortcut.
DictationHotkeyValidation validatePauseHotkey(const DictationHotkey& hotkey, const DictationHotkey& dictationHotkey);

// A key, at least one modifier and a key the facility knows.
bool isRegistrablePauseChord(const DictationHotkey& hotkey);
// The saved Listen shortcut when it can be registered, otherwise Option+Cmd+P.
DictationHotkey effectivePauseHotkey(const DictationHotkey& saved);

} // namespace kelvara
