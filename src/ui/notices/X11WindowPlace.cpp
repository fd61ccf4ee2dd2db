#include "ui/notices/X11WindowPlace.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace kelvara::ui {

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

} // namespace

X11WindowPlace::X11WindowPlace(QWindow* window) : QObject(window), window_(window)
{
    if (!x11Connection())
        return;
    id_ = std::uint32_t(window->winId());
    // The window may be in its frame already.
    framesChanged_ = true;
    QCoreApplication::instance()->installNativeEventFilter(this);
    checkSoon();
}

X11WindowPlace::~X11WindowPlace()
{
    if (id_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11WindowPlace::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & ~0x80) {
    case XCB_REPARENT_NOTIFY:
        if (reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window == id_) {
            framesChanged_ = true;
            checkSoon();
        }
        break;
    case XCB_CONFIGURE_NOTIFY: {
        const xcb_window_t moved = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window;
        if (moved == id_ || std::find(frames_.begin(), frames_.end(), moved) != frames_.end())
            checkSoon();
        break;
    }
    case XCB_MAP_NOTIFY:
        if (reinterpret_cast<const xcb_map_notify_event_t*>(event)->window == id_)
            checkSoon();
        break;
    default:
        break;
    }
    return false;
}

void X11WindowPlace::checkSoon()
{
    // After Qt has handled the event at hand, so that what the server says now comes after
    // whatever Qt concluded from it.
    if (checkQueued_)
        return;
    checkQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            checkQueued_ = false;
            if (framesChanged_)
                followFrames();
            check();
        },
        Qt::QueuedConnection);
}

void X11WindowPlace::followFrames()
{
    framesChanged_ = false;
    frames_.clear();
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    // A frame that moves tells only those who listen to it, and no window manager owes the window
    // word of it.
    const uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_window_t child = id_;
    for (int depth = 0; depth < 16; ++depth) {
        ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, child), nullptr), &std::free);
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root)
            break;
        frames_.push_back(tree->parent);
        xcb_change_window_attributes(connection, tree->parent, XCB_CW_EVENT_MASK, &structure);
        child = tree->parent;
    }
    // A frame that moved before the listening began is seen by the check that follows.
    xcb_flush(connection);
}

void X11WindowPlace::check()
{
    xcb_connection_t* connection = x11Connection();
    if (!connection || !window_->handle() || !window_->isVisible())
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto placeCookie = xcb_translate_coordinates(connection, id_, root, 0, 0);
    const auto sizeCookie = xcb_get_geometry(connection, id_);
    ReplyPtr<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(connection, placeCookie, nullptr), &std::free);
    ReplyPtr<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(connection, sizeCookie, nullptr), &std::free);
    if (!place || !size)
        return;
    // Told even when it seems to agree: what Qt concluded from the last event may still be on its
    // way, and this comes after it.
    QWindowSystemInterface::handleGeometryChange(window_, QRect(place->dst_x, place->dst_y, size->width, size->height));
}

} // namespace kelvara::ui
