#pragma once

#include <QString>

namespace kelvara {

// Whether the desktop lets this process drive other applications through its accessibility
// interface, and the request to allow it.
//
// Linux implementation (AT-SPI over D-Bus): trusted when the property IsEnabled of interface
// "org.a11y.Status" on "org.a11y.Bus" at "/org/a11y/bus" of the session bus reads true within
// 0.5 s; no bus, no answer or anything but true counts as untrusted. The request sets IsEnabled to
// true and reads it again. The flag is the desktop's switch for the whole session and is saved in
// the user's desktop settings, so only a user's explicit request may set it.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;

    // Never prompts; bounded; main thread.
    virtual bool isProcessTrusted() = 0;
    // Asks for the trust, then answers whether it is granted now; bounded; main thread.
    virtual bool requestTrust() = 0;

    // The process's real accessibility bus (the session bus).
    static AccessibilityTrust& system();
};

} // namespace kelvara
