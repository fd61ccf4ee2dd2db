/*
 * Posts a paste chord as synthetic X key events. Each call first checks trust and the session
 * type, then opens its own X connection on first use and checks for XTest, and keeps that
 * connection until destruction. It turns the chord into keycodes and refuses a chord with any key
 * missing. It releases every modifier key that is held down, presses the chord's modifiers, taps
 * the key, releases the modifiers in reverse order, and syncs.
 */
#include "platform/insertion/XTestPastePerformer.h"

#include "platform/hotkeys/X11KeyRules.h"

#include <QLoggingCategory>
#include <QtGlobal>

#include <algorithm>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

Q_LOGGING_CATEGORY(lcPaste, "com.kelvara.textinsertion")

namespace kelvara {

XTestPastePerformer::XTestPastePerformer(std::function<bool()> trusted, QString display)
    : trusted_(std::move(trusted)), displayName_(std::move(display))
{
}

XTestPastePerformer::~XTestPastePerformer()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

bool XTestPastePerformer::performPaste(PasteChord chord)
{
    if (trusted_ && !trusted_())
        return false;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    if (!display_) {
        const QByteArray name = displayName_.toLocal8Bit();
        // An empty name passes null, which makes Xlib use $DISPLAY. If the open fails, display_
        // stays null, so the next paste tries again.
        display_ = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
        if (!display_)
            return false;
        int event = 0, error = 0, major = 0, minor = 0;
        // Without XTest the connection is closed and cleared, so a later paste checks again
        // instead of using a connection that cannot post events.
        if (!XTestQueryExtension(static_cast<Display*>(display_), &event, &error, &major, &minor)) {
            qCWarning(lcPaste) << "The X server has no XTest extension";
            XCloseDisplay(static_cast<Display*>(display_));
            display_ = nullptr;
            return false;
        }
    }
    auto* d = static_cast<Display*>(display_);
    std::vector<KeyCode> modifiers;
    KeySym key = XK_v;
    switch (chord) {
    case PasteChord::controlV:
        modifiers = {XKeysymToKeycode(d, XK_Control_L)};
        break;
    case PasteChord::controlShiftV:
        modifiers = {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Shift_L)};
        break;
    case PasteChord::shiftInsert:
        modifiers = {XKeysymToKeycode(d, XK_Shift_L)};
        key = XK_Insert;
        break;
    }
    // XKeysymToKeycode gives 0 for a keysym with no key in the current keymap.
    const KeyCode keyCode = XKeysymToKeycode(d, key);
    // A chord with a key missing from the keymap would reach the target as another chord.
    if (!keyCode || std::find(modifiers.begin(), modifiers.end(), KeyCode(0)) != modifiers.end())
        return false;

    // XQueryKeymap fills 256 bits, one for each keycode: keycode 37 is bit 5 of byte 4. Real
    // keycodes start at 8.
    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) {
            // A key counts as a modifier when x11keys::modifierFlagForKeysym gives a flag for its
            // base keysym (group 0, level 0).
            if (x11keys::modifierFlagForKeysym(quint32(XkbKeycodeToKeysym(d, KeyCode(code), 0, 0))))
                XTestFakeKeyEvent(d, unsigned(code), False, CurrentTime);
        }
    }
    // For controlShiftV the events are: Control down, Shift down, V down, V up, Shift up, Control
    // up.
    for (const KeyCode modifier : modifiers)
        XTestFakeKeyEvent(d, modifier, True, CurrentTime);
    XTestFakeKeyEvent(d, keyCode, True, CurrentTime);
    XTestFakeKeyEvent(d, keyCode, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    // XSync flushes the events and waits for the server, so true means the server has received
    // them.
    XSync(d, False);
    return true;
}

} // namespace kelvara
