#pragma once

#include "core/store/DictationHotkey.h"

#include <QString>

namespace kelvara {

class DefaultsStore;

// The Listen pause/resume shortcut in the per-user defaults ("kelvara.listen.pauseHotkey", the
// hot key's JSON). Caches nothing; never fails; any thread.
class PauseHotkeyStore {
public:
    struct Keys {
        static inline const QString hotkey = QStringLiteral("kelvara.listen.pauseHotkey");
    };

    static PauseHotkeyStore& standard();
    explicit PauseHotkeyStore(DefaultsStore& defaults);

    // The stored shortcut; Option+Cmd+P when none is stored or it does not decode.
    DictationHotkey load() const;
    void save(const DictationHotkey& hotkey);
    void reset();

private:
    DefaultsStore& defaults_;
};

} // namespace kelvara
