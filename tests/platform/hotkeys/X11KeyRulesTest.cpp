#include "platform/hotkeys/HotkeyRegistering.h"
#include "platform/hotkeys/X11KeyRules.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::x11keys;

namespace {
constexpr quint32 Shift_L = 0xffe1, Control_L = 0xffe3, Control_R = 0xffe4, Caps_Lock = 0xffe5, Meta_L = 0xffe7,
                  Alt_L = 0xffe9, Alt_R = 0xffea, Super_L = 0xffeb, Super_R = 0xffec, Hyper_L = 0xffed, Num_Lock = 0xff7f,
                  Mode_switch = 0xff7e, ISO_Level3_Shift = 0xfe03;
} // namespace

TEST(X11KeyRules, ModifierMasksComeFromTheServersMap)
{
    // Debian's default pc105 map: Alt on Mod1, NumLock on Mod2, Super (and Hyper) on Mod4.
    const std::array<std::vector<quint32>, 8> standard{{{Shift_L}, {Caps_Lock}, {Control_L, Control_R}, {Alt_L, Meta_L},
                                                        {Num_Lock}, {}, {Super_L, Super_R, Hyper_L}, {ISO_Level3_Shift, Mode_switch}}};
    const auto masks = modifierMasksFromMap(standard);
    EXPECT_EQ(masks.alt, 1 << 3);
    EXPECT_EQ(masks.numLock, 1 << 4);
    EXPECT_EQ(masks.super, 1 << 6);
    EXPECT_EQ(masks.control, 1 << 2);

    // A map that moved things: Super on Mod3, Alt only as Meta on Mod5, no NumLock.
    const std::array<std::vector<quint32>, 8> moved{{{Shift_L}, {Caps_Lock}, {Control_L}, {}, {}, {Super_R}, {}, {Meta_L}}};
    const auto other = modifierMasksFromMap(moved);
    EXPECT_EQ(other.super, 1 << 5);
    EXPECT_EQ(other.alt, 1 << 7);
    EXPECT_EQ(other.numLock, 0);

    // Modifier keys on the fixed rows do not count.
    const std::array<std::vector<quint32>, 8> none{{{Shift_L, Alt_R}, {Caps_Lock}, {Control_L, Super_L}, {}, {}, {}, {}, {}}};
    const auto empty = modifierMasksFromMap(none);
    EXPECT_EQ(empty.alt, 0);
    EXPECT_EQ(empty.super, 0);
}

TEST(X11KeyRules, GrabMasksCoverLockAndNumLock)
{
    ModifierMasks masks;
    masks.alt = 1 << 3;
    masks.numLock = 1 << 4;
    masks.super = 1 << 6;
    struct Case {
        quint32 flags;
        std::optional<quint16> chord;
    };
    const Case cases[] = {
        {HotkeyModifierFlag::option | HotkeyModifierFlag::command, quint16((1 << 3) | (1 << 6))},
        {HotkeyModifierFlag::shift | HotkeyModifierFlag::command, quint16(1 | (1 << 6))},
        {HotkeyModifierFlag::control, quint16(1 << 2)},
        {0, quint16(0)},
        {HotkeyModifierFlag::all, quint16(1 | 4 | (1 << 3) | (1 << 6))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(grabModifiers(c.flags, masks), c.chord) << c.flags;

    const quint16 chord = (1 << 3) | (1 << 6);
    EXPECT_EQ(grabMasks(chord, masks),
              (std::vector<quint16>{chord, quint16(chord | 2), quint16(chord | 16), quint16(chord | 2 | 16)}));
    // Without a NumLock mask the grabs do not repeat themselves.
    masks.numLock = 0;
    EXPECT_EQ(grabMasks(chord, masks), (std::vector<quint16>{chord, quint16(chord | 2)}));
    // A server with no Super mask cannot grab a Cmd chord.
    masks.super = 0;
    EXPECT_EQ(grabModifiers(HotkeyModifierFlag::command, masks), std::nullopt);
}

TEST(X11KeyRules, KeycodesComeFromTheKeyboardMapping)
{
    // Three keycodes from 8, two columns: 8 = a/A, 9 = 1/exclam, 10 = (nothing)/p only shifted.
    const std::vector<quint32> mapping{0x61, 0x41, 0x31, 0x21, 0, 0x70};
    EXPECT_EQ(keycodeForKeysym(0x61, 8, 2, mapping), quint8(8));
    EXPECT_EQ(keycodeForKeysym(0x31, 8, 2, mapping), quint8(9));
    EXPECT_EQ(keycodeForKeysym(0x70, 8, 2, mapping), quint8(10));
    EXPECT_EQ(keycodeForKeysym(0x7a, 8, 2, mapping), std::nullopt); // no z in this layout: refused
    EXPECT_EQ(keycodeForKeysym(0, 8, 2, mapping), std::nullopt);
    EXPECT_EQ(keycodeForKeysym(0x61, 8, 0, mapping), std::nullopt);
    // The unshifted column wins over an earlier keycode's shifted one.
    const std::vector<quint32> twice{0x62, 0x61, 0x61, 0x41};
    EXPECT_EQ(keycodeForKeysym(0x61, 8, 2, twice), quint8(9));
}

TEST(X11KeyRules, AutoRepeatGivesOnePressAndOneRelease)
{
    struct Step {
        bool press;
        quint32 key;
        bool delivered;
    };
    const std::vector<Step> steps{
        {true, 40, true},   {true, 40, false}, {true, 40, false}, {true, 40, false}, // held: repeats dropped
        {false, 40, true},  {false, 40, false},                                      // a stray release is dropped
        {true, 40, true},   {true, 41, true},  {false, 41, true},  {true, 40, false}, {false, 40, true},
    };
    AutoRepeatFilter filter;
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto& s = steps[i];
        EXPECT_EQ(s.press ? filter.press(s.key) : filter.release(s.key), s.delivered) << "step " << i;
    }
}

TEST(X11KeyRules, ModifierTrackerReportsChangesOnly)
{
    EXPECT_EQ(modifierFlagForKeysym(Control_R), HotkeyModifierFlag::control);
    EXPECT_EQ(modifierFlagForKeysym(Alt_L), HotkeyModifierFlag::option);
    EXPECT_EQ(modifierFlagForKeysym(Super_L), HotkeyModifierFlag::command);
    EXPECT_EQ(modifierFlagForKeysym(0x61), 0u);

    const quint32 ctrl = HotkeyModifierFlag::control, alt = HotkeyModifierFlag::option;
    ModifierTracker tracker;
    EXPECT_EQ(tracker.key(37, ctrl, true), ctrl);
    EXPECT_EQ(tracker.key(37, ctrl, true), std::nullopt);        // repeat
    EXPECT_EQ(tracker.key(38, 0, true), std::nullopt);           // a letter: ignored
    EXPECT_EQ(tracker.key(64, alt, true), ctrl | alt);
    EXPECT_EQ(tracker.key(105, ctrl, true), std::nullopt);       // right Control too: no change
    EXPECT_EQ(tracker.key(37, ctrl, false), std::nullopt);       // still held on the right
    EXPECT_EQ(tracker.key(105, ctrl, false), alt);
    EXPECT_EQ(tracker.key(64, alt, false), 0u);
    EXPECT_EQ(tracker.key(64, alt, false), std::nullopt);
}
