#pragma once

#include "platform/insertion/InsertionSeams.h"

namespace kelvara {

// The system clipboard through QClipboard (needs a QGuiApplication). X11 has one item per
// clipboard, so a snapshot holds one entry with every format of its data.
class QtStringClipboard : public StringClipboardManaging {
public:
    ClipboardSnapshot snapshot() override;
    // Succeeds when this process owns the clipboard afterwards.
    bool setString(const QString& text) override;
    // Succeeds when this process owns the selection afterwards (X11; Wayland sessions have none
    // that Qt offers).
    bool setSelection(const QString& text) override;
    void restore(const ClipboardSnapshot& snapshot) override;
};

} // namespace kelvara
