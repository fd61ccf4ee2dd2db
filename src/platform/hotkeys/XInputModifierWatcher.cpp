/*
 * Reports the held modifier set from XInput2 raw key events, read over an Xlib display connection
 * of its own rather than Qt's. watch opens the connection, checks the extension, selects raw key
 * press and release on the root window for all master devices, and hands the display to a Watch,
 * which owns it from then on and closes it when destroyed. A QSocketNotifier on the connection's
 * socket wakes readEvents in the Qt event loop, which feeds modifier keys to a ModifierTracker and
 * calls the callbacks.
 */
#include "platform/hotkeys/XInputModifierWatcher.h"

#include "platform/hotkeys/X11KeyRules.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

Q_LOGGING_CATEGORY(lcModifierWatcher, "com.kelvara.hotkeys")

namespace kelvara {

namespace {

class Watch : public ModifierWatchHandle {
public:
    // Takes ownership of display; the notifier watches its file descriptor so events are read as
    // data arrives.
    Watch(Display* display, int opcode, std::function<void(quint32)> onFlagsChanged, std::function<void()> onOtherKeyPressed)
        : display_(display), opcode_(opcode), onFlagsChanged_(std::move(onFlagsChanged)),
          onOtherKeyPressed_(std::move(onOtherKeyPressed)),
          notifier_(ConnectionNumber(display), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readEvents(); });
    }
    ~Watch() override
    {
        // Disabled before the display closes, so the notifier does not fire on a closed
        // descriptor.
        notifier_.setEnabled(false);
        XCloseDisplay(display_);
    }

private:
    void readEvents()
    {
        // XPending also reads what has reached the socket, so one wakeup drains every buffered
        // event, not just one.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            // Events of other kinds, or whose data cannot be fetched, skip XFreeEventData, which
            // is only for cookies XGetEventData filled.
            if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const auto keycode = KeyCode(raw->detail);
                // Group 0, level 0 gives the key's unshifted keysym, so a modifier is recognised
                // whatever level is active.
                const quint32 flag = x11keys::modifierFlagForKeysym(quint32(XkbKeycodeToKeysym(display_, keycode, 0, 0)));
                // Any other key is forgotten here, once a chord it makes with held modifiers is told.
                if (flag) {
                    if (const auto flags = tracker_.key(keycode, flag, cookie->evtype == XI_RawKeyPress))
                        onFlagsChanged_(*flags);
                } else if (cookie->evtype == XI_RawKeyPress && tracker_.flags() && onOtherKeyPressed_) {
                    onOtherKeyPressed_();
                }
            }
            XFreeEventData(display_, cookie);
        }
    }

    Display* display_;
    int opcode_;
    std::function<void(quint32)> onFlagsChanged_;
    std::function<void()> onOtherKeyPressed_;
    x11keys::ModifierTracker tracker_;
    QSocketNotifier notifier_;
};

} // namespace

XInputModifierWatcher::XInputModifierWatcher(QString display) : display_(std::move(display)) {}

std::unique_ptr<ModifierWatchHandle> XInputModifierWatcher::watch(std::function<void(quint32 flags)> onFlagsChanged,
                                                                  std::function<void()> onOtherKeyPressed)
{
    const QByteArray name = display_.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        qCWarning(lcModifierWatcher) << "Cannot watch modifier keys: no X display";
        return nullptr;
    }
    int opcode = 0, event = 0, error = 0;
    // From 2.1 on the server sends raw events whatever client grabs the keyboard (a popup of ours,
    // another program's menu); a client that says 2.0 gets none during a grab.
    int major = 2, minor = 2;
    // XIQueryVersion writes the server's version back into major and minor, and fails when the
    // server has no XInput 2.
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(display, &major, &minor) != Success) {
        qCWarning(lcModifierWatcher) << "Cannot watch modifier keys: the X server has no XInput 2";
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Flushed so the selection reaches the server before any event is awaited.
    XFlush(display);
    return std::make_unique<Watch>(display, opcode, std::move(onFlagsChanged), std::move(onOtherKeyPressed));
}

} // namespace kelvara
