#pragma once

#include "core/common/Clock.h"
#include "platform/insertion/InsertionSeams.h"

#include <memory>
#include <optional>

namespace kelvara {

// The system clipboard through QClipboard (needs a QGuiApplication). X11 has one item per
// clipboard, so a snapshot holds one entry with every format of its data.
//
// A Wayland compositor takes a new selection only from the client with the keyboard focus and a
// recent input serial, and passes over a refused one in silence (weston) or cancels it (GNOME,
// KDE), while Qt goes on reporting it as ours. A taken one is announced to the focused client, so a
// write counts there only once that announcement has come. Without the focus nothing is announced
// either way (weston may even take a write on a pointer-enter serial), so such a write is held
// back: what the user is told then matches what the clipboard holds. A taken selection that
// another client replaces is cancelled even without the focus, so one we still own holds its text.
class QtStringClipboard : public StringClipboardManaging {
public:
    // How long a Wayland write waits for the compositor to announce it.
    static constexpr qint64 answerLimitMs = 500;

    explicit QtStringClipboard(Clock& clock = Clock::system());

    ClipboardSnapshot snapshot() override;
    // Succeeds when this process owns the clipboard afterwards; on Wayland without the keyboard
    // focus it writes nothing and succeeds, and whenTaken says whether the clipboard already held
    // text from an earlier write the desktop took.
    bool setString(const QString& text) override;
    // Succeeds when this process owns the selection afterwards (X11; Wayland sessions have none
    // that Qt offers).
    bool setSelection(const QString& text) override;
    void restore(const ClipboardSnapshot& snapshot) override;
    void whenTaken(const QString& text, std::function<void(bool taken)> done) override;

private:
    Clock& clock_;
    // The text of the latest setString when it was held back, and whether the clipboard held it.
    struct HeldBack {
        QString text;
        bool held = false;
    };
    std::optional<HeldBack> heldBack_;
    // The text of the latest write, once the desktop took it (shared with a wait that may outlive us).
    std::shared_ptr<std::optional<QString>> taken_ = std::make_shared<std::optional<QString>>();
};

} // namespace kelvara
