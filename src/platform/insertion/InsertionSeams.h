#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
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

class StringClipboardManaging {
public:
    virtual ~StringClipboardManaging() = default;
    virtual ClipboardSnapshot snapshot() = 0;
    // True when the clipboard holds text afterwards, as far as this process can tell at once; where
    // the desktop decides later (Wayland), whenTaken gives its answer.
    virtual bool setString(const QString& text) = 0;
    // Also offers text as the PRIMARY selection, which xterm and rxvt paste on Shift+Insert; true
    // when it holds text afterwards (false where the desktop has no such selection).
    virtual bool setSelection(const QString& text) = 0;
    // Puts the snapshot back; an empty snapshot leaves the clipboard cleared.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
    // Tells done whether the desktop took text, just written by setString, as the clipboard's: at
    // once where a write is taken at once (X11), else once the desktop has answered or a bounded
    // wait has passed. Never waits itself. Main thread.
    virtual void whenTaken(const QString& text, std::function<void(bool taken)> done) = 0;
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
