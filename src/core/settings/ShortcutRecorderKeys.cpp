/*
 * Turns Qt key codes into the parts of a shortcut: modifier keys into bits of a set, other keys
 * into stored key text, and the two together into a hotkey.
 */
#include "core/settings/ShortcutRecorderKeys.h"

#include <QList>
#include <Qt>

namespace kelvara::ShortcutRecorderKeys {

// The enumerator's value is the bit index, so a modifier whose value is 2 gives 4; values must
// stay below 32.
ModifierSet bit(DictationHotkeyModifier modifier) { return 1u << unsigned(modifier); }

std::vector<DictationHotkeyModifier> modifierList(ModifierSet set)
{
    std::vector<DictationHotkeyModifier> list;
    // The output order follows allDictationHotkeyModifiers, not bit order, and bits that match no
    // modifier are ignored.
    for (const auto modifier : allDictationHotkeyModifiers()) {
        if (set & bit(modifier))
            list.push_back(modifier);
    }
    return list;
}

std::optional<DictationHotkeyModifier> modifierForKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Control: return DictationHotkeyModifier::control;
    case Qt::Key_Alt: return DictationHotkeyModifier::option;
    case Qt::Key_Shift: return DictationHotkeyModifier::shift;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return DictationHotkeyModifier::command;
    default: return std::nullopt;
    }
}

bool isEscape(int qtKey) { return qtKey == Qt::Key_Escape; }

std::optional<QString> keyText(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return: return QStringLiteral("return");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return QStringLiteral("tab");
    case Qt::Key_Space: return QStringLiteral("space");
    default: break;
    }
    // Qt's special keys live above the Unicode range; only a character key has a code point here.
    if (qtKey <= 0 || qtKey > 0x10FFFF)
        return std::nullopt;
    // Qt gives a letter key as its upper-case code, so Key_A (0x41) lowers to "a"; if lowering
    // gives several code points, only the first is kept.
    const char32_t code = char32_t(qtKey);
    const QList<uint> lowered = QString::fromUcs4(&code, 1).toLower().toUcs4();
    if (lowered.isEmpty())
        return std::nullopt;
    const char32_t first = lowered.first();
    if (!QChar::isPrint(first) || QChar::isSpace(first))
        return std::nullopt;
    return QString::fromUcs4(&first, 1);
}

std::optional<DictationHotkey> keyHotkey(int qtKey, ModifierSet held)
{
    const auto key = keyText(qtKey);
    if (!key)
        return std::nullopt;
    return DictationHotkey(*key, modifierList(held));
}

} // namespace kelvara::ShortcutRecorderKeys
