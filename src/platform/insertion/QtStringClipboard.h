#pragma once

#include "core/common/Clock.h"
#include "platform/insertion/InsertionSeams.h"

#include <memory>
#include <optional>

namespace kelvara {

// The system clipboard through QClipboard (needs a QGuiApplication). X11 has one item per
// clipboard, so a snapshot holds one entry with every format of its data.
//
// A Wayland compositor takes a new selection only on an input serial newer than the current one's
// (and GNOME and KDE only from the client with the keyboard focus); it passes over a refused one
// in silence (weston, which may put its own saved copy of the old text back) or cancels it, while
// Qt goes on reporting it as ours. What it takes it announces to the focused client, so a write
// counts only once the selection announced is that very write, told by a type of its own that the
// write offers. Without the keyboard focus nothing is announced either way (weston may even take a
// write on a pointer-enter serial), so such a write is held back: what the user is told then
// matches what the clipboard holds.
class QtStringClipboard : public StringClipboardManaging {
public:
    // How long a Wayland write waits for the compositor to answer at all before it counts as failed.
    static constexpr qint64 answerLimitMs = 5000;
    // The MIME type prefix that marks each Wayland write as this process's own.
    static inline const QString markerPrefix = QStringLiteral("application/x-kelvara-copy-");

    // The process's one clipboard: the desktop's answers about a copy reach only this process, and
    // one place has to know which write they answer. Created with the first call, once the
    // QGuiApplication exists.
    static QtStringClipboard& shared();

    // watch: what a Wayland desktop says of the keyboard focus and the selection; without one every
    // write is taken to be answered at once (X11). ownsClipboard: whether Qt still holds the
    // selection it set (a desktop cancels it when another application copies); Qt's by default.
    explicit QtStringClipboard(Clock& clock = Clock::system(), SelectionWatching* watch = nullptr,
                               std::function<bool()> ownsClipboard = {});
    ~QtStringClipboard() override;

    ClipboardSnapshot snapshot() override;
    // On Wayland without the keyboard focus it writes nothing (held back), and neither does it for
    // text the clipboard holds already from an earlier write of ours the desktop took.
    bool setString(const QString& text) override;
    // Succeeds when this process owns the selection afterwards (X11; Wayland sessions have none
    // that Qt offers).
    bool setSelection(const QString& text) override;
    void restore(const ClipboardSnapshot& snapshot) override;
    void outcomeOf(const QString& text, std::function<void(CopyOutcome)> done) override;

    // Whether a window of ours has the keyboard focus: as the desktop gave it where the watch knows
    // (Qt marks the window active only after a round trip, when a quick click has been handled).
    bool hasKeyboardFocus() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kelvara
