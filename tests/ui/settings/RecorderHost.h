#pragma once

#include "core/settings/ShortcutRecorderModel.h"

#include <QString>

#include <vector>

namespace kelvara::test {

// A recorder host that answers with a scripted rule and keeps what it was offered and handed.
struct RecorderHost {
    DictationHotkeyValidation answer = DictationHotkeyValidation::ok;
    std::vector<DictationHotkey> offered;
    std::vector<DictationHotkey> accepted;
    ShortcutRecorderModel model{ShortcutRecorderModel::Host{
        DictationHotkey::controlOption(),
        DictationHotkey::controlOption(),
        QStringLiteral("trigger Speak"),
        [this](const DictationHotkey& hotkey) {
            offered.push_back(hotkey);
            return answer;
        },
        [] { return QStringLiteral("Alt+Super+P is reserved for Listen pause / resume. Pick a different combination."); },
        [this](const DictationHotkey& hotkey) {
            accepted.push_back(hotkey);
            model.setCurrent(hotkey);
        },
    }};
};

} // namespace kelvara::test
