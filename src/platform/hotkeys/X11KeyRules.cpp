/*
 * Turns the server's modifier map and keyboard mapping into the core masks and keycodes a passive
 * grab needs, and turns key traffic back into single events. modifierMasksFromMap finds which Mod
 * row carries Alt, Super and NumLock; grabModifiers maps HotkeyModifierFlag bits onto those masks;
 * grabMasks widens one chord into its Lock and NumLock variants; keycodeForKeysym picks the key to
 * grab. AutoRepeatFilter and ModifierTracker keep per-key state between calls, so each must see
 * the presses and releases of the keys it tracks in the order they happen; reset clears the
 * filter's holds.
 */
#include "platform/hotkeys/X11KeyRules.h"

#include "platform/hotkeys/HotkeyRegistering.h"

#include <algorithm>

namespace kelvara::x11keys {

namespace {
// keysymdef.h values, kept here so the rules build without X headers.
constexpr quint32 XK_Shift_L = 0xffe1, XK_Shift_R = 0xffe2, XK_Control_L = 0xffe3, XK_Control_R = 0xffe4;
constexpr quint32 XK_Meta_L = 0xffe7, XK_Meta_R = 0xffe8, XK_Alt_L = 0xffe9, XK_Alt_R = 0xffea;
constexpr quint32 XK_Super_L = 0xffeb, XK_Super_R = 0xffec, XK_Num_Lock = 0xff7f;

// True when any keysym of the row is among the given ones; an empty row never matches.
bool rowHolds(const std::vector<quint32>& row, std::initializer_list<quint32> keysyms)
{
    return std::any_of(row.begin(), row.end(),
                       [&](quint32 k) { return std::find(keysyms.begin(), keysyms.end(), k) != keysyms.end(); });
}
} // namespace

ModifierMasks modifierMasksFromMap(const std::array<std::vector<quint32>, 8>& rows)
{
    ModifierMasks masks;
    // Only Mod1…Mod5 are movable; the first row holding the key wins.
    for (int row = 3; row < 8; ++row) {
        // Row r's mask is bit r, so Alt found on Mod1 (row 3) gives 1 << 3 = 8.
        const quint16 bit = quint16(1u << row);
        if (!masks.alt && rowHolds(rows[size_t(row)], {XK_Alt_L, XK_Alt_R}))
            masks.alt = bit;
        if (!masks.super && rowHolds(rows[size_t(row)], {XK_Super_L, XK_Super_R}))
            masks.super = bit;
        if (!masks.numLock && rowHolds(rows[size_t(row)], {XK_Num_Lock}))
            masks.numLock = bit;
    }
    // Some layouts put only Meta on the Alt row.
    for (int row = 3; row < 8 && !masks.alt; ++row) {
        // Runs only when no row held Alt_L or Alt_R, so a real Alt key takes precedence over Meta.
        if (rowHolds(rows[size_t(row)], {XK_Meta_L, XK_Meta_R}))
            masks.alt = quint16(1u << row);
    }
    return masks;
}

std::optional<quint16> grabModifiers(quint32 flags, const ModifierMasks& masks)
{
    quint16 mask = 0;
    // Shift and control keep their fixed core bits; option and command take whatever rows the map
    // gave Alt and Super, which may be 0.
    const std::pair<quint32, quint16> table[] = {{HotkeyModifierFlag::shift, masks.shift},
                                                 {HotkeyModifierFlag::control, masks.control},
                                                 {HotkeyModifierFlag::option, masks.alt},
                                                 {HotkeyModifierFlag::command, masks.super}};
    for (const auto& [flag, bit] : table) {
        if (!(flags & flag))
            continue;
        // A requested modifier with no row on this server makes the whole chord ungrabbable,
        // rather than grabbing the chord without it.
        if (!bit)
            return std::nullopt;
        mask |= bit;
    }
    // 0 when flags is 0, a chord with no modifiers at all.
    return mask;
}

std::vector<quint16> grabMasks(quint16 chord, const ModifierMasks& masks)
{
    std::vector<quint16> result;
    // With lock 2 and numLock 16, chord 4 yields 4, 6, 20 and 22; with numLock 0 the last two
    // equal the first two and are skipped, leaving 4 and 6.
    for (const quint16 extra : {quint16(0), masks.lock, masks.numLock, quint16(masks.lock | masks.numLock)}) {
        const quint16 mask = chord | extra;
        if (std::find(result.begin(), result.end(), mask) == result.end())
            result.push_back(mask);
    }
    return result;
}

std::optional<quint8> keycodeForKeysym(quint32 keysym, quint8 minKeycode, int keysymsPerKeycode,
                                       const std::vector<quint32>& mapping)
{
    if (keysymsPerKeycode <= 0 || keysym == 0)
        return std::nullopt;
    const size_t width = size_t(keysymsPerKeycode);
    // Integer division ignores a trailing partial row of the mapping.
    const size_t count = mapping.size() / width;
    // Column-major search: column 0 of every keycode is checked before any column 1, so an
    // unshifted match beats a shifted one on another key.
    for (size_t column = 0; column < width; ++column) {
        for (size_t i = 0; i < count; ++i) {
            // A keycode above 255 cannot fit the core protocol's byte, so such a match is passed
            // over.
            if (mapping[i * width + column] == keysym && minKeycode + i <= 255)
                return quint8(minKeycode + i);
        }
    }
    return std::nullopt;
}

quint32 modifierFlagForKeysym(quint32 keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
        return HotkeyModifierFlag::shift;
    case XK_Control_L:
    case XK_Control_R:
        return HotkeyModifierFlag::control;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
        return HotkeyModifierFlag::option;
    case XK_Super_L:
    case XK_Super_R:
        return HotkeyModifierFlag::command;
    default:
        return 0;
    }
}

// insert's second member is false when the key was already held, which is an auto-repeat press.
bool AutoRepeatFilter::press(quint32 key) { return held_.insert(key).second; }

bool AutoRepeatFilter::release(quint32 key) { return held_.erase(key) > 0; }

std::optional<quint32> ModifierTracker::key(quint32 keycode, quint32 flag, bool pressed)
{
    // Keys that are not modifiers leave held_ untouched.
    if (!flag)
        return std::nullopt;
    const quint32 before = flags();
    // Entries are keyed by keycode, so a repeated press of one key adds nothing and Shift_L and
    // Shift_R are held apart; releasing one keeps shift set while the other is down.
    const auto it = std::find_if(held_.begin(), held_.end(), [&](const auto& entry) { return entry.first == keycode; });
    if (pressed && it == held_.end())
        held_.emplace_back(keycode, flag);
    else if (!pressed && it != held_.end())
        held_.erase(it);
    const quint32 after = flags();
    // Releasing Shift_L while Shift_R is still down leaves the flags the same, so nothing is
    // reported.
    if (after == before)
        return std::nullopt;
    return after;
}

quint32 ModifierTracker::flags() const
{
    quint32 result = 0;
    for (const auto& entry : held_)
        result |= entry.second;
    return result;
}

} // namespace kelvara::x11keys

namespace kelvara {

QString toString(HotkeyRefusal refusal)
{
    switch (refusal) {
    case HotkeyRefusal::none:
        return QStringLiteral("none");
    case HotkeyRefusal::unsupported:
        return QStringLiteral("unsupported");
    case HotkeyRefusal::inUse:
        return QStringLiteral("inUse");
    }
    // Reached only for a value outside the enumerators, giving an empty string.
    return {};
}

} // namespace kelvara
