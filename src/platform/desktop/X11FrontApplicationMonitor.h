#pragma once

#include "platform/desktop/FrontApplicationMonitor.h"

struct xcb_connection_t;
#include <atomic>

class QSocketNotifier;

namespace kelvara {

// The front application from an X server, over a connection of its own (so it works without any
// GUI toolkit and beside Qt's own connection). Create on the main thread; events arrive there.
class X11FrontApplicationMonitor : public FrontApplicationMonitor {
    Q_OBJECT
public:
    // display: an X display name (":3"); empty uses $DISPLAY. A failed connection leaves the monitor
    // unavailable.
    explicit X11FrontApplicationMonitor(const QString& display = {}, QObject* parent = nullptr);
    ~X11FrontApplicationMonitor() override;

    bool isAvailable() const override;
    // Connected to the display (whether or not a window manager names the active window).
    bool isConnected() const;
    FrontApplication frontApplication() override;

private:
    void readEvents();
    FrontApplication query();
    quint32 atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    quint32 root_ = 0;
    quint32 activeWindowAtom_ = 0;
    quint32 pidAtom_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    FrontApplication last_;
    bool broken_ = false;
    std::atomic<bool> activeWindowKnown_{false};
};

} // namespace kelvara
