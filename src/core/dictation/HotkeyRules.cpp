/*
 * Maps shortcut key names to keysym values and modifier lists to registrar flag bits, and checks
 * Speak and Listen chords against each other. hotKeyKey is the single test of whether a key can be
 * registered, and the validators, isRegistrablePauseChord and effectivePauseHotkey all depend on
 * it.
 */
#include "core/dictation/HotkeyRules.h"

#include "platform/hotkeys/HotkeyRegistering.h"

#include <QHash>

namespace kelvara {

QString toString(DictationHotkeyValidation validation)
{
    switch (validation) {
    case DictationHotkeyValidation::ok:
        return QStringLiteral("ok");
    case DictationHotkeyValidation::noModifier:
        return QStringLiteral("noModifier");
    case DictationHotkeyValidation::needsTwoModifiers:
        return QStringLiteral("needsTwoModifiers");
    case DictationHotkeyValidation::unsupportedKey:
        return QStringLiteral("unsupportedKey");
    case DictationHotkeyValidation::collision:
        return QStringLiteral("collision");
    case DictationHotkeyValidation::needsKey:
        return QStringLiteral("needsKey");
    }
    // Reached only for a value outside the enum; it returns an empty string.
    return {};
}

std::optional<quint32> hotKeyKey(const QString& key)
{
    // Latin-1 keysyms equal their character code; Space, Tab and Return are the X keysyms.
    static const QHash<QString, quint32> named = [] {
        QHash<QString, quint32> table;
        // Only lower-case letters are entered, so a lookup of "A" finds nothing.
        for (char c = 'a'; c <= 'z'; ++c)
            table.insert(QString(QChar::fromLatin1(c)), quint32(c));
        const char* digits[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
        for (int d = 0; d < 10; ++d) {
            // Each digit can be looked up by numeral or by word: "7" and "seven" both give the
            // character code of '7'.
            table.insert(QString::number(d), quint32('0' + d));
            table.insert(QString::fromLatin1(digits[d]), quint32('0' + d));
        }
        table.insert(QStringLiteral("space"), 0x20);
        table.insert(QStringLiteral("tab"), 0xff09);
        table.insert(QStringLiteral("return"), 0xff0d);
        const std::pair<const char*, char> punctuation[] = {
            {"period", '.'}, {"comma", ','}, {"semicolon", ';'}, {"slash", '/'}, {"backslash", '\\'},
            {"equal", '='}, {"minus", '-'}, {"leftbracket", '['}, {"rightbracket", ']'}, {"quote", '\''},
            {"grave", '`'}};
        // Each punctuation mark can be looked up by name or by the character itself: "slash" and
        // "/" give the same value.
        for (const auto& [name, c] : punctuation) {
            table.insert(QString::fromLatin1(name), quint32(c));
            table.insert(QString(QChar::fromLatin1(c)), quint32(c));
        }
        return table;
    }();
    // The lookup is exact and case-sensitive; an empty or unknown name gives nullopt.
    const auto it = named.constFind(key);
    if (it == named.constEnd())
        return std::nullopt;
    return *it;
}

quint32 eventModifiers(const DictationHotkey& hotkey)
{
    quint32 flags = 0;
    // Modifiers are ORed together, so a duplicate modifier sets the same bit once.
    for (const auto modifier : hotkey.modifiers) {
        switch (modifier) {
        case DictationHotkeyModifier::control:
            flags |= HotkeyModifierFlag::control;
            break;
        case DictationHotkeyModifier::option:
            flags |= HotkeyModifierFlag::option;
            break;
        case DictationHotkeyModifier::shift:
            flags |= HotkeyModifierFlag::shift;
            break;
        case DictationHotkeyModifier::command:
            flags |= HotkeyModifierFlag::command;
            break;
        }
    }
    return flags;
}

namespace {
// The checks both validators make of a shortcut that has a key, in order.
DictationHotkeyValidation validateKeyedChord(const DictationHotkey& hotkey, const DictationHotkey& other)
{
    // The checks run in a fixed order, so a chord with no modifiers and an unknown key reports
    // noModifier rather than unsupportedKey.
    if (hotkey.modifiers.empty())
        return DictationHotkeyValidation::noModifier;
    if (!hotKeyKey(hotkey.key))
        return DictationHotkeyValidation::unsupportedKey;
    if (hotkey == other)
        return DictationHotkeyValidation::collision;
    return DictationHotkeyValidation::ok;
}
} // namespace

DictationHotkeyValidation validateDictationHotkey(const DictationHotkey& hotkey, const DictationHotkey& pauseHotkey)
{
    // An empty key means a modifier-only Speak chord: two or more modifiers pass, and no collision
    // check is made.
    if (hotkey.key.isEmpty())
        return hotkey.modifiers.size() < 2 ? DictationHotkeyValidation::needsTwoModifiers : DictationHotkeyValidation::ok;
    return validateKeyedChord(hotkey, pauseHotkey);
}

DictationHotkeyValidation validatePauseHotkey(const DictationHotkey& hotkey, const DictationHotkey& dictationHotkey)
{
    // Listen always needs a key; a modifier-only chord is refused as needsKey.
    if (hotkey.key.isEmpty())
        return DictationHotkeyValidation::needsKey;
    return validateKeyedChord(hotkey, dictationHotkey);
}

bool isRegistrablePauseChord(const DictationHotkey& hotkey)
{
    // Same key and modifier tests as validation, without the collision check against Speak.
    return !hotkey.key.isEmpty() && !hotkey.modifiers.empty() && hotKeyKey(hotkey.key).has_value();
}

DictationHotkey effectivePauseHotkey(const DictationHotkey& saved)
{
    // Any chord that cannot be registered is replaced by commandOptionP.
    return isRegistrablePauseChord(saved) ? saved : DictationHotkey::commandOptionP();
}

} // namespace kelvara
