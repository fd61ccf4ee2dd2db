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
    Watch(Display* display, int opcode, std::function<void(quint32)> onFlagsChanged)
        : display_(display), opcode_(opcode), onFlagsChanged_(std::move(onFlagsChanged)),
          notifier_(ConnectionNumber(display), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readEvents(); });
    }
    ~Watch() override
    {
        notifier_.setEnabled(false);
        XCloseDisplay(display_);
    }

private:
    void readEvents()
    {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                const auto keycode = KeyCode(raw->detail);
                const quint32 flag = x11keys::modifierFlagForKeysym(quint32(XkbKeycodeToKeysym(display_, keycode, 0, 0)));
                // Any other key is forgotten here.
                if (flag) {
                    if (const auto flags = tracker_.key(keycode, flag, cookie->evtype == XI_RawKeyPress))
                        onFlagsChanged_(*flags);
                }
            }
            XFreeEventData(display_, cookie);
        }
    }

    Display* display_;
    int opcode_;
    std::function<void(quint32)> onFlagsChanged_;
    x11keys::ModifierTracker tracker_;
    QSocketNotifier notifier_;
};

} // namespace

XInputModifierWatcher::XInputModifierWatcher(QString display) : display_(std::move(display)) {}

std::unique_ptr<ModifierWatchHandle> XInputModifierWatcher::watch(std::function<void(quint32 flags)> onFlagsChanged)
{
    const QByteArray name = display_.toLocal8Bit();
    Display* display = XOpenDisplay(name.isEmpty() ? nullptr : name.constData());
    if (!display) {
        qCWarning(lcModifierWatcher) << "Cannot watch modifier keys: no X display";
        return nullptr;
    }
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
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
    XFlush(display);
    return std::make_unique<Watch>(display, opcode, std::move(onFlagsChanged));
}

} // namespace kelvara
