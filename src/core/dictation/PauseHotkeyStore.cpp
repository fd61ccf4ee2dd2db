/*
 * Reads, writes and clears the pause shortcut under a single defaults key. The store holds only a
 * reference to the defaults it was built with and caches nothing.
 */
#include "core/dictation/PauseHotkeyStore.h"

#include "core/common/DefaultsStore.h"

namespace kelvara {

PauseHotkeyStore& PauseHotkeyStore::standard()
{
    static PauseHotkeyStore store(DefaultsStore::shared());
    return store;
}

PauseHotkeyStore::PauseHotkeyStore(DefaultsStore& defaults) : defaults_(defaults) {}

DictationHotkey PauseHotkeyStore::load() const
{
    // A stored value that does not decode falls through to the default just as a missing one does,
    // and load leaves that stored value in place.
    if (defaults_.contains(Keys::hotkey)) {
        if (const auto hotkey = DictationHotkey::fromJsonBytes(defaults_.data(Keys::hotkey)))
            return *hotkey;
    }
    return DictationHotkey::commandOptionP();
}

void PauseHotkeyStore::save(const DictationHotkey& hotkey) { defaults_.setData(Keys::hotkey, hotkey.toJsonBytes()); }

void PauseHotkeyStore::reset() { defaults_.remove(Keys::hotkey); }

} // namespace kelvara
