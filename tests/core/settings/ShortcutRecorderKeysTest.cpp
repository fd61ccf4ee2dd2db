/*
 * Tests the pure mapping from Qt key codes to shortcut parts. keyText gives the lower-case text a
 * key stands for, or nothing for a key a shortcut cannot use. modifierForKey maps modifier key
 * codes to DictationHotkeyModifier. modifierList returns a ModifierSet in a fixed order, whatever
 * order its bits were set in. keyHotkey joins a key and modifiers and yields nothing wherever
 * keyText does.
 */
#include "core/settings/ShortcutRecorderKeys.h"

#include <gtest/gtest.h>

using namespace kelvara;
using namespace kelvara::ShortcutRecorderKeys;
using M = DictationHotkeyModifier;

TEST(ShortcutRecorderKeys, KeyTextComesFromTheKeyCodeNeverFromTypedText)
{
    // A case whose text is none is a key that cannot be part of a shortcut.
    struct Case {
        int key;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {Qt::Key_A, QStringLiteral("a")}, // Shift or Ctrl held: the code is the same
        {Qt::Key_Z, QStringLiteral("z")},
        {Qt::Key_5, QStringLiteral("5")},
        {Qt::Key_Exclam, QStringLiteral("!")}, // Shift+1 as the layout reports it
        {Qt::Key_Period, QStringLiteral(".")},
        {Qt::Key_Adiaeresis, QString(QChar(0xE4))},
        {0x0416, QString(QChar(0x0436))}, // Cyrillic Zhe, lower-cased
        {Qt::Key_Return, QStringLiteral("return")},
        {Qt::Key_Tab, QStringLiteral("tab")},
        {Qt::Key_Backtab, QStringLiteral("tab")},
        {Qt::Key_Space, QStringLiteral("space")},
        {Qt::Key_Enter, std::nullopt}, // the keypad's
        {Qt::Key_F5, std::nullopt},
        {Qt::Key_Left, std::nullopt},
        {Qt::Key_Delete, std::nullopt},
        {Qt::Key_unknown, std::nullopt},
        {0, std::nullopt},
        {0x00A0, std::nullopt}, // no-break space
        {0x2003, std::nullopt}, // em space
        {0x0007, std::nullopt}, // a control character
    };
    // std::hex prints the failing key code in hex so it can be matched against the Qt key
    // constants.
    for (const Case& c : cases)
        EXPECT_EQ(keyText(c.key), c.text) << std::hex << c.key;
}

TEST(ShortcutRecorderKeys, ModifierKeysAndTheirCanonicalOrder)
{
    EXPECT_EQ(modifierForKey(Qt::Key_Control), M::control);
    EXPECT_EQ(modifierForKey(Qt::Key_Alt), M::option);
    EXPECT_EQ(modifierForKey(Qt::Key_Shift), M::shift);
    EXPECT_EQ(modifierForKey(Qt::Key_Meta), M::command);
    // Both Meta and left Super map to command.
    EXPECT_EQ(modifierForKey(Qt::Key_Super_L), M::command);
    // AltGr and the lock keys are not treated as modifiers, and neither is a letter key.
    for (const int other : {int(Qt::Key_AltGr), int(Qt::Key_CapsLock), int(Qt::Key_NumLock), int(Qt::Key_A)})
        EXPECT_EQ(modifierForKey(other), std::nullopt) << std::hex << other;

    const ModifierSet all = bit(M::command) | bit(M::shift) | bit(M::option) | bit(M::control);
    EXPECT_EQ(modifierList(all), (std::vector<M>{M::control, M::option, M::shift, M::command}));
    // The modifiers come out as control then shift even though shift is passed first, because
    // modifierList's order is applied.
    EXPECT_EQ(keyHotkey(Qt::Key_A, bit(M::shift) | bit(M::control)), DictationHotkey(QStringLiteral("a"), {M::control, M::shift}));
    EXPECT_EQ(keyHotkey(Qt::Key_F5, bit(M::command)), std::nullopt);
}
