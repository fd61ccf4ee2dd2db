#pragma once

#include <QtGlobal>

#include <array>
#include <optional>
#include <set>
#include <vector>

// Pure rules of the X11 shortcut layer: keyboard and modifier maps as the server reports them,
// turned into grabs, and the key events that come back turned into one press and one release.
namespace kelvara::x11keys {

// Core-protocol modifier masks; alt, super and numLock depend on the server's modifier map
// (0 when no modifier row holds such a key).
struct ModifierMasks {
    quint16 shift = 1 << 0;
    quint16 lock = 1 << 1;
    quint16 control = 1 << 2;
    quint16 alt = 0;
    quint16 super = 0;
    quint16 numLock = 0;
};

// rows: the eight modifier rows (Shift, Lock, Control, Mod1…Mod5), each the keysyms of its keys.
ModifierMasks modifierMasksFromMap(const std::array<std::vector<quint32>, 8>& rows);

// The core mask for HotkeyModifierFlag bits; none when one of them has no mask on this server.
std::optional<quint16> grabModifiers(quint32 flags, const ModifierMasks& masks);

// Every mask to grab so the chord works whatever the state of Caps Lock and Num Lock: the chord
// alone, with Lock, with NumLock and with both (without duplicates when NumLock has no mask).
std::vector<quint16> grabMasks(quint16 chord, const ModifierMasks& masks);

// The keycode that produces keysym, from a keyboard mapping of keysymsPerKeycode columns starting at
// minKeycode; the unshifted column wins over the others. None when no key produces it.
std::optional<quint8> keycodeForKeysym(quint32 keysym, quint8 minKeycode, int keysymsPerKeycode,
                                       const std::vector<quint32>& mapping);

// The HotkeyModifierFlag bit of a modifier key's keysym, 0 for every other key.
quint32 modifierFlagForKeysym(quint32 keysym);

// Turns a held key's auto-repeat into one press and one release.
class AutoRepeatFilter {
public:
    // True when the press starts a hold (deliver it), false for a repeat.
    bool press(quint32 key);
    // True when the release ends a hold (deliver it), false for a release of a key not held.
    bool release(quint32 key);
    void reset() { held_.clear(); }

private:
    std::set<quint32> held_;
};

// Which modifiers are held, from key presses and releases of modifier keys (both sides counted).
class ModifierTracker {
public:
    // flag is modifierFlagForKeysym of the key; 0 means not a modifier (ignored). Returns the new
    // set of flags when it changed.
    std::optional<quint32> key(quint32 keycode, quint32 flag, bool pressed);
    quint32 flags() const;

private:
    std::vector<std::pair<quint32, quint32>> held_; // keycode, flag
};

} // namespace kelvara::x11keys
