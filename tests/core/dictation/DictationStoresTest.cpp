/*
 * Tests DictationSettingsStore and PauseHotkeyStore, which share one DefaultsStore over a fresh
 * ini file in a temp folder. Tests write raw values through defaults and read them back through
 * each store's load, checking the built-in defaults, per-field fallback for values that don't
 * parse, what save writes and purges, and that resetting one store leaves the other's key alone.
 */
#include "core/common/DefaultsStore.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/PauseHotkeyStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;

namespace {
struct Stores : ::testing::Test {
    QString path = test::makeTempDir(QStringLiteral("stores")) + QStringLiteral("/d.ini");
    DefaultsStore defaults{path};
    DictationSettingsStore settings{defaults};
    PauseHotkeyStore pause{defaults};
};
} // namespace

// With nothing stored: disabled, hold-to-talk, control-option, standard cleanup, and
// command-option-P for pause.
TEST_F(Stores, EmptyStoreLoadsTheDefaults)
{
    const DictationSettings loaded = settings.load();
    EXPECT_FALSE(loaded.isEnabled);
    EXPECT_EQ(loaded.activationMode, DictationActivationMode::holdToTalk);
    EXPECT_EQ(loaded.hotkey, DictationHotkey::controlOption());
    EXPECT_EQ(loaded.cleanupAggressiveness, DictationCleanupAggressiveness::standard);
    EXPECT_EQ(pause.load(), DictationHotkey::commandOptionP());
}

// Each case stores one raw text for one key. Parsing is case-sensitive: "Toggle" and "Heavy" fall
// back to the defaults, as does "maybe" for isEnabled. "hold-to-talk" also ends as holdToTalk, the
// default, so that case cannot tell parsing from fallback.
TEST_F(Stores, StoredTextsLoadFieldByField)
{
    struct Case {
        QString key;
        QString text;
        std::function<bool(const DictationSettings&)> holds;
    };
    using K = DictationSettingsStore::Keys;
    const std::vector<Case> cases = {
        {K::activationMode, "Toggle", [](auto& s) { return s.activationMode == DictationActivationMode::holdToTalk; }},
        {K::activationMode, "hold-to-talk", [](auto& s) { return s.activationMode == DictationActivationMode::holdToTalk; }},
        {K::activationMode, "toggle", [](auto& s) { return s.activationMode == DictationActivationMode::toggle; }},
        {K::cleanupAggressiveness, "heavy", [](auto& s) { return s.cleanupAggressiveness == DictationCleanupAggressiveness::heavy; }},
        {K::cleanupAggressiveness, "Heavy", [](auto& s) { return s.cleanupAggressiveness == DictationCleanupAggressiveness::standard; }},
        {K::cleanupAggressiveness, "off", [](auto& s) { return s.cleanupAggressiveness == DictationCleanupAggressiveness::off; }},
        {K::isEnabled, "true", [](auto& s) { return s.isEnabled; }},
        {K::isEnabled, "maybe", [](auto& s) { return !s.isEnabled; }},
    };
    for (const auto& c : cases) {
        // Clears the previous case's key, so each load sees one stored field.
        settings.reset();
        defaults.setString(c.key, c.text);
        EXPECT_TRUE(c.holds(settings.load())) << c.key.toStdString() << " = " << c.text.toStdString();
    }
}

// Hotkey data that fails to parse falls back to control-option alone; the other fields keep their
// stored values.
TEST_F(Stores, AnUnreadableHotkeyFallsBackAloneAndKeepsTheOtherFields)
{
    using K = DictationSettingsStore::Keys;
    defaults.setBool(K::isEnabled, true);
    defaults.setString(K::activationMode, QStringLiteral("toggle"));
    defaults.setString(K::cleanupAggressiveness, QStringLiteral("light"));
    defaults.setData(K::hotkey, QByteArray(R"({"key":"k","modifiers":["cmd"]})"));
    DictationSettings loaded = settings.load();
    EXPECT_TRUE(loaded.isEnabled);
    EXPECT_EQ(loaded.activationMode, DictationActivationMode::toggle);
    EXPECT_EQ(loaded.cleanupAggressiveness, DictationCleanupAggressiveness::light);
    EXPECT_EQ(loaded.hotkey, DictationHotkey::controlOption());

    // Data with no modifiers list also falls back, and non-JSON pause data falls back to
    // command-option-P.
    defaults.setData(K::hotkey, QByteArray(R"({"key":"k"})"));
    EXPECT_EQ(settings.load().hotkey, DictationHotkey::controlOption());
    defaults.setData(PauseHotkeyStore::Keys::hotkey, QByteArray("garbage"));
    EXPECT_EQ(pause.load(), DictationHotkey::commandOptionP());
}

// Save removes other keys under the lower-case "kelvara.dictation." prefix, keeps a key differing
// only in case, keeps unrelated keys, and leaves the pause shortcut saved earlier in place.
TEST_F(Stores, SaveWritesAsTheRecordHoldsAndPurgesOnlyStrayDictationKeys)
{
    defaults.setString(QStringLiteral("kelvara.dictation.stray"), QStringLiteral("x"));
    defaults.setString(QStringLiteral("Kelvara.dictation.x"), QStringLiteral("kept"));
    defaults.setString(QStringLiteral("kelvara.recordingCount"), QStringLiteral("3"));
    pause.save(DictationHotkey::fallbackChord());

    // Stored as given: the record's own initialiser lower-cases and sorts; the store does not.
    const auto hotkey = DictationHotkey::fromJsonBytes(QByteArray(R"({"key":"K","modifiers":["command","control"]})"));
    ASSERT_TRUE(hotkey.has_value());
    DictationSettings s{true, DictationActivationMode::toggle, *hotkey, DictationCleanupAggressiveness::off};
    settings.save(s);

    EXPECT_FALSE(defaults.contains(QStringLiteral("kelvara.dictation.stray")));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("Kelvara.dictation.x")), QStringLiteral("kept"));
    EXPECT_TRUE(defaults.contains(QStringLiteral("kelvara.recordingCount")));
    EXPECT_EQ(pause.load(), DictationHotkey::fallbackChord());
    EXPECT_EQ(defaults.data(DictationSettingsStore::Keys::hotkey), QByteArray(R"({"key":"K","modifiers":["command","control"]})"));
    EXPECT_EQ(defaults.stringValue(DictationSettingsStore::Keys::activationMode), QStringLiteral("toggle"));
    EXPECT_EQ(defaults.stringValue(DictationSettingsStore::Keys::cleanupAggressiveness), QStringLiteral("off"));

    // A reopened file reads back the same.
    defaults.sync();
    DefaultsStore reopened(path);
    EXPECT_EQ(DictationSettingsStore(reopened).load(), s);
}

// Reset restores defaultSettings and purges stray dictation keys but leaves the pause key; only
// pause.reset brings back command-option-P.
TEST_F(Stores, ResetGivesTheDefaultsAndLeavesThePauseShortcut)
{
    pause.save(DictationHotkey::fallbackChord());
    settings.save(DictationSettings{true, DictationActivationMode::toggle, DictationHotkey::fallbackChord(),
                                    DictationCleanupAggressiveness::heavy});
    defaults.setString(QStringLiteral("kelvara.dictation.old"), QStringLiteral("x"));
    settings.reset();
    EXPECT_EQ(settings.load(), DictationSettings::defaultSettings());
    EXPECT_FALSE(defaults.contains(QStringLiteral("kelvara.dictation.old")));
    EXPECT_EQ(pause.load(), DictationHotkey::fallbackChord());
    pause.reset();
    EXPECT_EQ(pause.load(), DictationHotkey::commandOptionP());
}
