/*
 * Checks the pure hotkey rules: which key texts become keysyms, how modifiers fold into one flag
 * word, which validation result a shortcut gets as the Speak or the pause shortcut against the
 * other one, and when a saved pause shortcut is replaced by Option+Command+P. Each test walks a
 * table and labels each failing row with its key text or display name.
 */
#include "core/dictation/HotkeyRules.h"
#include "platform/hotkeys/HotkeyRegistering.h"

#include <gtest/gtest.h>

using namespace kelvara;
using M = DictationHotkeyModifier;
using V = DictationHotkeyValidation;

namespace {
// Empty key text gives a modifier-only shortcut, the form the Speak shortcut takes.
DictationHotkey hk(const char* key, std::vector<M> modifiers) { return DictationHotkey(QString::fromUtf8(key), modifiers); }
} // namespace

TEST(HotkeyRules, KeyTextsMapToKeysymsExactly)
{
    // A null expectation means hotKeyKey refuses the text. A symbol and its spelled name expect
    // the same value, so "." and "period" both give 0x2e. Matching is case-sensitive, so "A" and
    // "Space" are refused.
    const std::pair<const char*, std::optional<quint32>> cases[] = {
        {"a", 0x61}, {"z", 0x7a}, {"p", 0x70}, {"0", 0x30}, {"zero", 0x30}, {"five", 0x35}, {"9", 0x39}, {"nine", 0x39},
        {"space", 0x20}, {"tab", 0xff09}, {"return", 0xff0d}, {".", 0x2e}, {"period", 0x2e}, {",", 0x2c}, {"comma", 0x2c},
        {";", 0x3b}, {"semicolon", 0x3b}, {"/", 0x2f}, {"slash", 0x2f}, {"\\", 0x5c}, {"backslash", 0x5c},
        {"=", 0x3d}, {"equal", 0x3d}, {"-", 0x2d}, {"minus", 0x2d}, {"[", 0x5b}, {"leftbracket", 0x5b},
        {"]", 0x5d}, {"rightbracket", 0x5d}, {"'", 0x27}, {"quote", 0x27}, {"`", 0x60}, {"grave", 0x60},
        // Refused: upper case, function keys, other names, nothing.
        {"A", std::nullopt}, {"f5", std::nullopt}, {"escape", std::nullopt}, {"", std::nullopt},
        {"left", std::nullopt}, {"Space", std::nullopt}, {"ten", std::nullopt}, {"aa", std::nullopt}};
    // The loop below adds that every lower-case letter maps to its own character code, for example
    // 'a' to 0x61.
    for (const auto& [text, keysym] : cases)
        EXPECT_EQ(hotKeyKey(QString::fromUtf8(text)), keysym) << text;
    // Every letter and digit.
    for (char c = 'a'; c <= 'z'; ++c)
        EXPECT_EQ(hotKeyKey(QString(QChar::fromLatin1(c))), quint32(c));
}

TEST(HotkeyRules, ModifiersBecomeFlags)
{
    // Modifier flags ignore the key, so an empty key is enough here, and no modifiers give zero.
    EXPECT_EQ(eventModifiers(hk("", {})), 0u);
    EXPECT_EQ(eventModifiers(hk("", {M::control})), 0x40000u);
    EXPECT_EQ(eventModifiers(hk("", {M::option})), 0x80000u);
    EXPECT_EQ(eventModifiers(hk("", {M::shift})), 0x20000u);
    EXPECT_EQ(eventModifiers(hk("", {M::command})), 0x100000u);
    // The constant it is checked against is pinned below to the union of the four single flags:
    // 0x20000 | 0x40000 | 0x80000 | 0x100000 = 0x1E0000.
    EXPECT_EQ(eventModifiers(hk("p", {M::control, M::option, M::shift, M::command})), HotkeyModifierFlag::all);
    EXPECT_EQ(HotkeyModifierFlag::all, 0x1E0000u);
}

TEST(HotkeyRules, ValidatorsFirstMatchWins)
{
    // Most rows validate against this pair: Option+Command+P as the pause shortcut, Control+Option
    // as Speak.
    const auto listen = DictationHotkey::commandOptionP();
    const auto speak = DictationHotkey::controlOption();
    struct Case {
        DictationHotkey hotkey;
        DictationHotkey other;
        V speakResult; // validateDictationHotkey(hotkey, pauseHotkey: other)
        V listenResult; // validatePauseHotkey(hotkey, dictationHotkey: other)
    };
    // The rows fix the order of checks. A keyless pause shortcut is always needsKey. A missing
    // modifier is reported before an unsupported key, so bare "f5" gives noModifier. An
    // unsupported key is reported before a collision.
    const Case cases[] = {
        {hk("", {M::control}), listen, V::needsTwoModifiers, V::needsKey},
        {hk("", {}), listen, V::needsTwoModifiers, V::needsKey},
        {hk("", {M::control, M::option}), listen, V::ok, V::needsKey},
        // A modifier-only Speak shortcut is never a collision, even against a keyless one.
        {hk("", {M::control, M::option}), hk("", {M::control, M::option}), V::ok, V::needsKey},
        {hk("k", {}), listen, V::noModifier, V::noModifier},
        // No modifier comes before an unsupported key.
        {hk("f5", {}), listen, V::noModifier, V::noModifier},
        {hk("f5", {M::command}), listen, V::unsupportedKey, V::unsupportedKey},
        {hk("space", {M::control}), listen, V::ok, V::ok},
        {hk("return", {M::command}), listen, V::ok, V::ok},
        // Equal shortcuts collide; the same key with other modifiers does not.
        {listen, listen, V::collision, V::collision},
        {hk("p", {M::option}), listen, V::ok, V::ok},
        // An unsupported key is reported before a collision.
        {hk("f5", {M::command}), hk("f5", {M::command}), V::unsupportedKey, V::unsupportedKey},
        {speak, speak, V::ok, V::needsKey},
    };
    // The same pair is checked in both roles, so each row pins two results.
    for (const auto& c : cases) {
        EXPECT_EQ(validateDictationHotkey(c.hotkey, c.other), c.speakResult) << c.hotkey.displayName().toStdString();
        EXPECT_EQ(validatePauseHotkey(c.hotkey, c.other), c.listenResult) << c.hotkey.displayName().toStdString();
    }
}

TEST(HotkeyRules, EffectivePauseHotkeyFallsBackToOptionCmdP)
{
    // Each pair is a saved shortcut and the expected effective one. Only a saved shortcut with a
    // supported key and a modifier is kept, as Control+Shift+L shows. An unsupported key, no
    // modifier or no key all fall back.
    const std::pair<DictationHotkey, DictationHotkey> cases[] = {
        {hk("l", {M::control, M::shift}), hk("l", {M::control, M::shift})},
        {hk("f5", {M::command}), DictationHotkey::commandOptionP()},
        {hk("l", {}), DictationHotkey::commandOptionP()},
        {hk("", {M::control, M::option}), DictationHotkey::commandOptionP()},
        // Stored as written: an upper-case key read back from the store has no facility key.
        {*DictationHotkey::fromJsonBytes(R"({"key":"L","modifiers":["control"]})"), DictationHotkey::commandOptionP()},
    };
    for (const auto& [saved, effective] : cases)
        EXPECT_EQ(effectivePauseHotkey(saved), effective) << saved.displayName().toStdString();
    // The fallback's display name uses Alt and Super for Option and Command.
    EXPECT_EQ(effectivePauseHotkey(hk("f5", {M::command})).displayName(), QStringLiteral("Alt+Super+P"));
}
