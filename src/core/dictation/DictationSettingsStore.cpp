/*
 * Loads and stores the Speak settings one key at a time through DefaultsStore. Loading starts from
 * defaultSettings(), so a missing or unparseable value resets only its own field. save and reset
 * also sweep away every other key under the "kelvara.dictation." prefix, so stale keys do not pile
 * up.
 */
#include "core/dictation/DictationSettingsStore.h"

#include "core/common/DefaultsStore.h"

namespace kelvara {

QStringList DictationSettingsStore::allKeys()
{
    return {Keys::isEnabled, Keys::activationMode, Keys::hotkey, Keys::cleanupAggressiveness};
}

DictationSettingsStore& DictationSettingsStore::standard()
{
    // Built on the first call and bound to DefaultsStore::shared(). C++ makes this function-local
    // static initialisation thread-safe.
    static DictationSettingsStore store(DefaultsStore::shared());
    return store;
}

DictationSettingsStore::DictationSettingsStore(DefaultsStore& defaults) : defaults_(defaults) {}

DictationSettings DictationSettingsStore::load() const
{
    DictationSettings settings = DictationSettings::defaultSettings();
    // The contains check matters here. Without it, an absent key would read as the fallback false
    // instead of keeping the default's value.
    if (defaults_.contains(Keys::isEnabled))
        settings.isEnabled = defaults_.boolValue(Keys::isEnabled, false);
    if (const auto text = defaults_.optionalString(Keys::activationMode)) {
        // Raw text that matches no known mode, such as a misspelt value, leaves the default mode
        // in place.
        if (const auto mode = dictationActivationModeFromRaw(*text))
            settings.activationMode = *mode;
    }
    if (defaults_.contains(Keys::hotkey)) {
        // If the stored bytes fail to decode as a hotkey, the default hotkey stays.
        if (const auto hotkey = DictationHotkey::fromJsonBytes(defaults_.data(Keys::hotkey)))
            settings.hotkey = *hotkey;
    }
    if (const auto text = defaults_.optionalString(Keys::cleanupAggressiveness)) {
        if (const auto level = dictationCleanupAggressivenessFromRaw(*text))
            settings.cleanupAggressiveness = *level;
    }
    return settings;
}

void DictationSettingsStore::save(const DictationSettings& settings)
{
    // The sweep spares the four keys in allKeys(), so the writes that follow are not undone.
    removeUnknownDictationKeys();
    defaults_.setBool(Keys::isEnabled, settings.isEnabled);
    defaults_.setString(Keys::activationMode, rawValue(settings.activationMode));
    defaults_.setString(Keys::cleanupAggressiveness, rawValue(settings.cleanupAggressiveness));
    defaults_.setData(Keys::hotkey, settings.hotkey.toJsonBytes());
}

void DictationSettingsStore::reset()
{
    defaults_.remove(Keys::isEnabled);
    defaults_.remove(Keys::activationMode);
    defaults_.remove(Keys::hotkey);
    defaults_.remove(Keys::cleanupAggressiveness);
    removeUnknownDictationKeys();
}

void DictationSettingsStore::removeUnknownDictationKeys()
{
    // The comparison is case-sensitive. "kelvara.dictation.oldFlag" is removed, while
    // "Kelvara.dictation.x" and "kelvara.other" stay. A new key left out of allKeys() would be
    // erased on every save.
    const QString prefix = QStringLiteral("kelvara.dictation.");
    const QStringList known = allKeys();
    for (const QString& key : defaults_.allKeys()) {
        if (key.startsWith(prefix, Qt::CaseSensitive) && !known.contains(key))
            defaults_.remove(key);
    }
}

} // namespace kelvara
