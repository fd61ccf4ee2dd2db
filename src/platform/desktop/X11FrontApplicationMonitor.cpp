#include "platform/desktop/X11FrontApplicationMonitor.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

Q_LOGGING_CATEGORY(lcFrontApp, "com.kelvara.frontapp")

namespace kelvara {

namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> own(T* reply)
{
    return XcbReply<T>(reply, &std::free);
}

} // namespace

X11FrontApplicationMonitor::X11FrontApplicationMonitor(const QString& display, QObject* parent)
    : FrontApplicationMonitor(parent)
{
    qRegisterMetaType<FrontApplication>();
    const QByteArray name = display.toLocal8Bit();
    int screenNumber = 0;
    connection_ = xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    if (!connection_ || xcb_connection_has_error(connection_)) {
        qCInfo(lcFrontApp) << "no X display; the front application is unknown";
        broken_ = true;
        return;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        broken_ = true;
        return;
    }
    root_ = it.data->root;
    activeWindowAtom_ = atom("_NET_ACTIVE_WINDOW");
    pidAtom_ = atom("_NET_WM_PID");

    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);

    last_ = query();
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    // Replies read before the notifier existed may have queued events already.
    QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
}

X11FrontApplicationMonitor::~X11FrontApplicationMonitor()
{
    delete notifier_;
    if (connection_)
        xcb_disconnect(connection_);
}

bool X11FrontApplicationMonitor::isAvailable() const
{
    return isConnected() && activeWindowKnown_;
}

bool X11FrontApplicationMonitor::isConnected() const
{
    return !broken_ && connection_ && !xcb_connection_has_error(connection_);
}

quint32 X11FrontApplicationMonitor::atom(const char* name)
{
    auto reply = own(xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name),
                                           nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

FrontApplication X11FrontApplicationMonitor::frontApplication()
{
    if (!isConnected())
        return {};
    FrontApplication app = query();
    // A reply may have pulled events off the socket without waking the notifier.
    if (thread() == QThread::currentThread())
        QMetaObject::invokeMethod(this, [this] { readEvents(); }, Qt::QueuedConnection);
    return app;
}

FrontApplication X11FrontApplicationMonitor::query()
{
    FrontApplication app;
    if (!isConnected())
        return app;
    auto active = own(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, root_, activeWindowAtom_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // A window manager that never names the active window tells us nothing: unknown, as on Wayland.
    activeWindowKnown_ = active && active->type != XCB_ATOM_NONE;
    if (!active || active->format != 32 || xcb_get_property_value_length(active.get()) < 4)
        return app;
    const xcb_window_t window = *static_cast<const uint32_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_WINDOW_NONE)
        return app;
    app.window = window;

    // Both requests go out before either reply is awaited: one round trip.
    const auto pidCookie = xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1);
    const auto classCookie = xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    auto pid = own(xcb_get_property_reply(connection_, pidCookie, nullptr));
    auto wmClass = own(xcb_get_property_reply(connection_, classCookie, nullptr));
    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4)
        app.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
    if (wmClass && wmClass->format == 8) {
        // "instance\0class\0": the class is the second string.
        const char* data = static_cast<const char*>(xcb_get_property_value(wmClass.get()));
        const int length = xcb_get_property_value_length(wmClass.get());
        const void* nul = std::memchr(data, '\0', size_t(length));
        if (nul) {
            app.wmInstance = QString::fromUtf8(data, int(static_cast<const char*>(nul) - data));
            const char* cls = static_cast<const char*>(nul) + 1;
            const int rest = int(data + length - cls);
            app.wmClass = QString::fromUtf8(cls, int(strnlen(cls, size_t(std::max(rest, 0)))));
        }
    }
    return app;
}

void X11FrontApplicationMonitor::readEvents()
{
    if (!connection_ || broken_)
        return;
    // Waiting for a query's replies may queue further events without waking the notifier: go on
    // until nothing is left.
    for (;;) {
        bool activeChanged = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
            auto event = own(raw);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                if (notify->window == root_ && notify->atom == activeWindowAtom_)
                    activeChanged = true;
            }
        }
        if (xcb_connection_has_error(connection_)) {
            qCWarning(lcFrontApp) << "lost the X display; the front application is unknown from now on";
            broken_ = true;
            if (notifier_)
                notifier_->setEnabled(false);
            return;
        }
        if (!activeChanged)
            return;
        const FrontApplication now = query();
        const bool otherApplication = now.pid != last_.pid || now.wmClass != last_.wmClass;
        last_ = now;
        if (otherApplication)
            emit activated(now);
    }
}

FrontApplicationMonitor& FrontApplicationMonitor::shared()
{
    static FrontApplicationMonitor* instance = [] () -> FrontApplicationMonitor* {
        const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
        if (wayland || qEnvironmentVariableIsEmpty("DISPLAY"))
            return new UnknownFrontApplicationMonitor;
        auto* x11 = new X11FrontApplicationMonitor;
        if (x11->isConnected())
            return x11;
        delete x11;
        return new UnknownFrontApplicationMonitor;
    }();
    return *instance;
}

} // namespace kelvara
