#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kelvara {

// What became of an insertion through the accessibility interface; anything but inserted changed
// nothing.
enum class AccessibilityInsertion { inserted, notTrusted, noFocusedField, fieldRefused };

inline const char* toString(AccessibilityInsertion outcome)
{
    switch (outcome) {
    case AccessibilityInsertion::inserted:
        return "inserted";
    case AccessibilityInsertion::notTrusted:
        return "notTrusted";
    case AccessibilityInsertion::noFocusedField:
        return "noFocusedField";
    case AccessibilityInsertion::fieldRefused:
        return "fieldRefused";
    }
    return "";
}

// Puts text into the focused text field of the front application through the accessibility
// interface.
class AccessibilityTextInserting {
public:
    virtual ~AccessibilityTextInserting() = default;
    virtual AccessibilityInsertion insert(const QString& text) = 0;
    // Whether the focused object of the front application says it is a terminal; false when
    // nothing focused is known.
    virtual bool focusIsTerminal() = 0;
};

// One entry per clipboard item, each mapping a format (MIME type) to its data.
using ClipboardSnapshot = std::vector<std::map<QString, QByteArray>>;

// What became of a copy: the clipboard holds the text (written, now or by an earlier copy of the
// same text); this process wrote nothing (heldBack: on Wayland no window of it had the keyboard
// focus, the one time the desktop says whether it took a copy); or the write did not hold (failed:
// no clipboard, or the desktop kept what it had).
enum class CopyOutcome { written, heldBack, failed };

inline const char* toString(CopyOutcome outcome)
{
    switch (outcome) {
    case CopyOutcome::written:
        return "written";
    case CopyOutcome::heldBack:
        return "heldBack";
    case CopyOutcome::failed:
        return "failed";
    }
    return "";
}

class StringClipboardManaging {
public:
    virtual ~StringClipboardManaging() = default;
    virtual ClipboardSnapshot snapshot() = 0;
    // False when the text could not be written at all; true says only that nothing failed at once:
    // where the desktop decides later (Wayland), or the write was held back, outcomeOf tells.
    virtual bool setString(const QString& text) = 0;
    // Also offers text as the PRIMARY selection, which xterm and rxvt paste on Shift+Insert; true
    // when it holds text afterwards (false where the desktop has no such selection).
    virtual bool setSelection(const QString& text) = 0;
    // Puts the snapshot back; an empty snapshot leaves the clipboard cleared.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
    // Tells done what became of text just given to setString: at once where a write is taken at
    // once (X11) or nothing was written, else once the desktop has answered (or a bounded wait has
    // passed, which counts as failed). Never waits itself. Main thread.
    virtual void outcomeOf(const QString& text, std::function<void(CopyOutcome)> done) = 0;

    // setString, then outcomeOf.
    void copy(const QString& text, std::function<void(CopyOutcome)> done)
    {
        if (!setString(text)) {
            done(CopyOutcome::failed);
            return;
        }
        outcomeOf(text, std::move(done));
    }
};

// What a Wayland desktop tells this process alone: whether a surface of it has the keyboard focus,
// and each selection (the clipboard's content) it announces. Main thread.
class SelectionWatching {
public:
    virtual ~SelectionWatching() = default;
    // Whether the desktop's keyboard focus is on a surface of this process; none while unknown.
    virtual std::optional<bool> keyboardFocused() const = 0;
    // Runs done once the desktop has handled every request this process sent before, and every
    // announcement those caused has been passed on.
    virtual void roundTrip(std::function<void()> done) = 0;
    // heard gets the MIME types that each newly announced selection offers (none: it is empty).
    virtual void onSelection(std::function<void(const QStringList& types)> heard) = 0;
};

// The keys that make an application paste: Control+V in a text field, Control+Shift+V in most
// terminals, Shift+Insert (the PRIMARY selection) in xterm and rxvt.
enum class PasteChord { controlV, controlShiftV, shiftInsert };

// "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
inline const char* toString(PasteChord chord)
{
    switch (chord) {
    case PasteChord::controlV:
        return "Ctrl+V";
    case PasteChord::controlShiftV:
        return "Ctrl+Shift+V";
    case PasteChord::shiftInsert:
        return "Shift+Insert";
    }
    return "";
}

// Posts a paste keystroke to the front application.
class PastePerforming {
public:
    virtual ~PastePerforming() = default;
    // False when no keystroke was posted. True says only that the keys went out: whether the
    // application pasted is not known.
    virtual bool performPaste(PasteChord chord) = 0;
};

} // namespace kelvara
