/*
 * Checks that a dictation hotkey normalises its key and modifier order on construction, while JSON
 * decoding keeps exactly what was written. It also checks that the settings record round-trips
 * through JSON, with a default for an absent or null cleanup level. Table-driven cases pair each
 * constructor input with the stored form and the expected display name, so the display order
 * follows the stored order rather than the order passed in. Malformed objects and byte strings
 * must decode to an empty result, never to a partial value.
 */
#include "core/store/DictationSettings.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace kelvara;
using M = DictationHotkeyModifier;

namespace {
// Invalid JSON or a non-object top level gives an empty object here, so the decoders under test
// see missing keys rather than a parse failure.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }
} // namespace

TEST(DictationHotkey, InitialiserNormalisesAndDisplayNamesFollowTheModifiers)
{
    // Each case holds the constructor input, the normalised state the hotkey must keep, and the
    // display name that follows from that state.
    struct Case {
        QString key;
        std::vector<M> modifiers;
        QString storedKey;
        std::vector<M> storedModifiers;
        QString display;
    };
    // From the table, the key is lower-cased ("P" becomes "p") and modifiers are sorted into
    // control, option, shift, command order with duplicates kept. The display upper-cases the key
    // and joins the parts with '+', so "space" shows as "SPACE" and an empty key with no modifiers
    // shows "None".
    const std::vector<Case> cases = {
        {"", {M::option, M::control}, "", {M::control, M::option}, "Ctrl+Alt"},
        {"P", {M::command, M::option}, "p", {M::option, M::command}, "Alt+Super+P"},
        {"d", {M::command, M::shift}, "d", {M::shift, M::command}, "Shift+Super+D"},
        {"k", {}, "k", {}, "K"},
        {"", {}, "", {}, "None"},
        {"x", {M::shift, M::control, M::shift}, "x", {M::control, M::shift, M::shift}, "Ctrl+Shift+Shift+X"},
        {"space", {M::control}, "space", {M::control}, "Ctrl+SPACE"},
    };
    for (const auto& c : cases) {
        const DictationHotkey hotkey(c.key, c.modifiers);
        // The display name is streamed as the failure message so a failing case can be told apart.
        EXPECT_EQ(hotkey.key, c.storedKey) << c.display.toStdString();
        EXPECT_EQ(hotkey.modifiers, c.storedModifiers) << c.display.toStdString();
        EXPECT_EQ(hotkey.displayName(), c.display);
        // Modifier-only depends only on an empty stored key, whatever modifiers are present,
        // including none.
        EXPECT_EQ(hotkey.isModifierOnly(), c.storedKey.isEmpty());
    }
    // The named presets must equal what the constructor builds, so a preset holds the normalised
    // form, not the raw input.
    EXPECT_EQ(DictationHotkey(QStringLiteral("P"), {M::command, M::option}), DictationHotkey::commandOptionP());
    EXPECT_EQ(DictationHotkey::controlOption().displayName(), QStringLiteral("Ctrl+Alt"));
    EXPECT_TRUE(DictationHotkey::controlOption().isModifierOnly());
    EXPECT_EQ(DictationHotkey::fallbackChord().displayName(), QStringLiteral("Shift+Super+D"));
}

TEST(DictationHotkey, JsonKeepsTheStoredOrderAndRejectsWhatDoesNotFit)
{
    // The serialised form puts key first, then modifiers by their raw text in stored order.
    EXPECT_EQ(DictationHotkey::commandOptionP().toJsonBytes(), QByteArray(R"({"key":"p","modifiers":["option","command"]})"));
    EXPECT_EQ(DictationHotkey::fromJsonBytes(DictationHotkey::controlOption().toJsonBytes()), DictationHotkey::controlOption());

    // Decoded as written: no lower-casing, no sorting.
    const auto asWritten = DictationHotkey::fromJson(parse(R"({"key":"P","modifiers":["command","option"]})"));
    ASSERT_TRUE(asWritten);
    EXPECT_EQ(asWritten->key, QStringLiteral("P"));
    EXPECT_EQ(asWritten->modifiers, (std::vector<M>{M::command, M::option}));
    // Because decoding skips normalisation, an upper-case key with unsorted modifiers is not equal
    // to the same chord built by the constructor.
    EXPECT_NE(*asWritten, DictationHotkey::commandOptionP());

    // Each object lacks a required field, names an unknown modifier, or gives a field the wrong
    // JSON type. Any one of these rejects the whole hotkey.
    for (const char* bad : {R"({"modifiers":["control"]})", R"({"key":"a"})", R"({"key":"a","modifiers":["hyper"]})",
             R"({"key":1,"modifiers":[]})", R"({"key":"a","modifiers":"control"})", R"({"key":"a","modifiers":[3]})"})
        EXPECT_FALSE(DictationHotkey::fromJson(parse(bad))) << bad;
    // Empty bytes, non-JSON text, a JSON array and a truncated object all fail at the byte level.
    for (const char* bad : {"", "not json", "[1,2]", "{\"key\":"})
        EXPECT_FALSE(DictationHotkey::fromJsonBytes(QByteArray(bad))) << bad;
}

TEST(DictationSettings, DefaultsNamesAndJson)
{
    const DictationSettings defaults = DictationSettings::defaultSettings();
    EXPECT_FALSE(defaults.isEnabled);
    EXPECT_EQ(defaults.activationMode, DictationActivationMode::holdToTalk);
    EXPECT_EQ(defaults.hotkey, DictationHotkey::controlOption());
    EXPECT_EQ(defaults.cleanupAggressiveness, DictationCleanupAggressiveness::standard);
    // The default settings report the hidden cleanup control state, which is checked to be
    // distinct from the disabled state.
    EXPECT_EQ(defaults.cleanupControlState(), DictationCleanupControlState::hidden());
    EXPECT_NE(DictationCleanupControlState::hidden(), DictationCleanupControlState::disabled());

    // Each entry joins the raw value and the display name, so both the enumeration order and both
    // texts are pinned. Modifiers display as Ctrl, Alt, Shift and Super.
    QStringList modes, levels, modifiers;
    for (auto m : allDictationActivationModes())
        modes << rawValue(m) + QLatin1Char('=') + displayName(m);
    for (auto l : allDictationCleanupAggressivenesses())
        levels << rawValue(l) + QLatin1Char('=') + displayName(l);
    for (auto m : allDictationHotkeyModifiers())
        modifiers << rawValue(m) + QLatin1Char('=') + displayName(m);
    EXPECT_EQ(modes, (QStringList{"hold_to_talk=Hold to Talk", "toggle=Toggle"}));
    EXPECT_EQ(levels, (QStringList{"off=Off", "light=Light", "standard=Standard", "heavy=Heavy"}));
    EXPECT_EQ(modifiers, (QStringList{"control=Ctrl", "option=Alt", "shift=Shift", "command=Super"}));

    DictationSettings custom{true, DictationActivationMode::toggle, DictationHotkey::fallbackChord(),
        DictationCleanupAggressiveness::heavy};
    // A record with every field changed from its default must come back equal after toJson and
    // fromJson.
    EXPECT_EQ(DictationSettings::fromJson(custom.toJson()), custom);

    // A missing or null cleanupAggressiveness falls back to standard instead of rejecting the
    // record.
    const auto noLevel = DictationSettings::fromJson(
        parse(R"({"isEnabled":true,"activationMode":"toggle","hotkey":{"key":"","modifiers":[]}})"));
    ASSERT_TRUE(noLevel);
    EXPECT_EQ(noLevel->cleanupAggressiveness, DictationCleanupAggressiveness::standard);
    const auto nullLevel = DictationSettings::fromJson(parse(
        R"({"isEnabled":true,"activationMode":"toggle","hotkey":{"key":"","modifiers":[]},"cleanupAggressiveness":null})"));
    ASSERT_TRUE(nullLevel);
    EXPECT_EQ(nullLevel->cleanupAggressiveness, DictationCleanupAggressiveness::standard);

    // An unknown cleanup level, an unknown mode, a missing isEnabled, mode or hotkey, or a hotkey
    // that fails its own decoding each make the whole settings decode fail.
    for (const char* bad : {
             R"({"isEnabled":true,"activationMode":"toggle","hotkey":{"key":"","modifiers":[]},"cleanupAggressiveness":"extreme"})",
             R"({"isEnabled":true,"activationMode":"push","hotkey":{"key":"","modifiers":[]}})",
             R"({"activationMode":"toggle","hotkey":{"key":"","modifiers":[]}})",
             R"({"isEnabled":true,"hotkey":{"key":"","modifiers":[]}})",
             R"({"isEnabled":true,"activationMode":"toggle"})",
             R"({"isEnabled":true,"activationMode":"toggle","hotkey":{"key":"","modifiers":["meta"]}})"})
        EXPECT_FALSE(DictationSettings::fromJson(parse(bad))) << bad;
}
