#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

namespace kelvara {

// Puts text into the focused text field of the front application through the accessibility
// interface; false when it could not (nothing was changed then).
class AccessibilityTextInserting {
public:
    virtual ~AccessibilityTextInserting() = default;
    virtual bool insert(const QString& text) = 0;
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
