#include "platform/insertion/XTestPastePerformer.h"

#include "platform/hotkeys/X11KeyRules.h"

#include <QLoggingCategory>
#include <QtGlobal>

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

bool XTestPastePerformer::performPaste(bool terminal)
{
    if (trusted_ && !trusted_())
        return false;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    if (!display_) {
        const QByteArray name = displayName_.toLocal8Bit();
        display_ = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
        if (!display_)
            return false;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(static_cast<Display*>(display_), &event, &error, &major, &minor)) {
            qCWarning(lcPaste) << "The X server has no XTest extension";
            XCloseDisplay(static_cast<Display*>(display_));
            display_ = nullptr;
            return false;
        }
    }
    auto* d = static_cast<Display*>(display_);
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (!control || !v || (terminal && !shift))
        return false;

    char keys[32] = {};
    XQueryKeymap(d, keys);
    for (int code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) {
            if (x11keys::modifierFlagForKeysym(quint32(XkbKeycodeToKeysym(d, KeyCode(code), 0, 0))))
                XTestFakeKeyEvent(d, unsigned(code), False, CurrentTime);
        }
    }
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    if (terminal)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    if (terminal)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    return true;
}

} // namespace kelvara
