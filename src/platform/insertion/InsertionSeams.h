#pragma once

#include <QByteArray>
#include <QString>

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
    // True when the clipboard holds text afterwards.
    virtual bool setString(const QString& text) = 0;
    // Puts the snapshot back; an empty snapshot leaves the clipboard cleared.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
};

// Posts the paste keystroke to the front application: Control+V, or Control+Shift+V for a terminal.
class PastePerforming {
public:
    virtual ~PastePerforming() = default;
    // False when no keystroke was posted.
    virtual bool performPaste(bool terminal) = 0;
};

} // namespace kelvara
