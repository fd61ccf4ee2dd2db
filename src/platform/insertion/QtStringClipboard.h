#pragma once

#include "core/common/Clock.h"
#include "platform/insertion/InsertionSeams.h"

namespace kelvara {

// The system clipboard through QClipboard (needs a QGuiApplication). X11 has one item per
// clipboard, so a snapshot holds one entry with every format of its data.
//
// A Wayland compositor takes a new selection only from the client with the keyboard focus and a
// recent input serial, and passes over a refused one in silence (weston) or cancels it (GNOME,
// KDE), while Qt goes on reporting it as ours. A taken one is announced to the focused client, so a
// write counts there only once that announcement has come.
class QtStringClipboard : public StringClipboardManaging {
public:
    // How long a Wayland write waits for the compositor to announce it.
    static constexpr qint64 answerLimitMs = 500;

    explicit QtStringClipboard(Clock& clock = Clock::system());

    ClipboardSnapshot snapshot() override;
    // Succeeds when this process owns the clipboard afterwards.
    bool setString(const QString& text) override;
    // Succeeds when this process owns the selection afterwards (X11; Wayland sessions have none
    // that Qt offers).
    bool setSelection(const QString& text) override;
    void restore(const ClipboardSnapshot& snapshot) override;
    void whenTaken(const QString& text, std::function<void(bool taken)> done) override;

private:
    Clock& clock_;
};

} // namespace kelvara
