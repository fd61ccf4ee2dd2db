#pragma once

#include "core/store/DictationSettings.h"

#include <QString>
#include <QStringList>

namespace kelvara {

class DefaultsStore;

// The Speak settings in the per-user defaults, under four "kelvara.dictation." keys. Caches
// nothing: every load reads the defaults again. Never fails; any thread.
class DictationSettingsStore {
public:
    struct Keys {
        static inline const QString isEnabled = QStringLiteral("kelvara.dictation.enabled");
        static inline const QString activationMode = QStringLiteral("kelvara.dictation.activationMode");
        static inline const QString hotkey = QStringLiteral("kelvara.dictation.hotkey");
        static inline const QString cleanupAggressiveness = QStringLiteral("kelvara.dictation.cleanupAggressiveness");
    };
    static QStringList allKeys();

    static DictationSettingsStore& standard();
    explicit DictationSettingsStore(DefaultsStore& defaults);

    // The stored settings, each field falling back to its default on its own when absent or unreadable.
    DictationSettings load() const;
    // Drops stray "kelvara.dictation." keys, then writes all four.
    void save(const DictationSettings& settings);
    // Removes the four keys and every stray "kelvara.dictation." key.
    void reset();

private:
    void removeUnknownDictationKeys();

    DefaultsStore& defaults_;
};

} // namespace kelvara
