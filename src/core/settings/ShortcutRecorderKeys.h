#pragma once

#include "core/store/DictationHotkey.h"

#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// How the shortcut recorder reads keys: pure rules over Qt key codes (QKeyEvent::key()), so they
// hold whatever text the keyboard layout or a held Ctrl would give.
namespace ShortcutRecorderKeys {

// The set of held shortcut modifiers, one bit per DictationHotkeyModifier.
using ModifierSet = unsigned;
ModifierSet bit(DictationHotkeyModifier modifier);
// The modifiers of a set in canonical order (control, option, shift, command).
std::vector<DictationHotkeyModifier> modifierList(ModifierSet set);

// The shortcut modifier a modifier key stands for: Control, Alt (option), Shift, Meta (command).
// Every other key, AltGr and Caps Lock included, gives none.
std::optional<DictationHotkeyModifier> modifierForKey(int qtKey);
bool isEscape(int qtKey);

// The stored key text of a pressed key: Return, Tab (and Backtab), Space give "return", "tab",
// "space"; a printable character gives itself lower-cased; anything else (function keys, arrows,
// keypad Enter, white space) gives none.
std::optional<QString> keyText(int qtKey);
// The shortcut of a key pressed with the held modifiers; none when the key has no key text.
std::optional<DictationHotkey> keyHotkey(int qtKey, ModifierSet held);

} // namespace ShortcutRecorderKeys

} // namespace kelvara
