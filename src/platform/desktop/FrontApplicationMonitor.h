#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace kelvara {

// The application whose window is active. pid 0 means the window names no process (or nothing is
// active); wmClass is the class part of the window's WM_CLASS ("firefox", "zoom"), wmInstance its
// instance name ("xterm" for `xterm -class Foo`), each empty when unset.
struct FrontApplication {
    qint64 pid = 0;
    QString wmClass;
    quint32 window = 0;
    QString wmInstance {};

    bool operator==(const FrontApplication&) const = default;
};

// Which application is in front, and when another one comes to the front.
//
// Linux implementation (X11, xcb): the root window's _NET_ACTIVE_WINDOW, that window's
// _NET_WM_PID and WM_CLASS; activations come from PropertyNotify on the root window. On Wayland,
// without a display, or under a window manager that never sets _NET_ACTIVE_WINDOW, the front
// application cannot be known: isAvailable() is false, frontApplication() is empty and activated
// never fires.
class FrontApplicationMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FrontApplicationMonitor() override = default;

    // The production monitor for this session (X11 when a display is reachable and the session is
    // not Wayland, otherwise one that knows nothing). Created on first use; main thread.
    static FrontApplicationMonitor& shared();

    // Whether the front application can be known at all.
    virtual bool isAvailable() const = 0;
    // The application in front now, read fresh; empty when unknown. Any thread (xcb is thread-safe);
    // one round trip to the display server.
    virtual FrontApplication frontApplication() = 0;

signals:
    // Another application came to the front (pid or WM_CLASS changed). Main thread.
    void activated(const kelvara::FrontApplication& app);
};

// Used where no front application can be known.
class UnknownFrontApplicationMonitor : public FrontApplicationMonitor {
    Q_OBJECT
public:
    using FrontApplicationMonitor::FrontApplicationMonitor;
    bool isAvailable() const override { return false; }
    FrontApplication frontApplication() override { return {}; }
};

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::FrontApplication)
