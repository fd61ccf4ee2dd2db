#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <vector>

class QWindow;

namespace kelvara::ui {

// Keeps where Qt believes a top-level window is equal to where the X server has it, under a
// reparenting window manager too. Such a manager moves the frame it put the window in, which tells
// the window nothing; and Qt reads the window's place when a configure event comes, which may be
// after the window went into its new frame but before the manager moved that frame into place:
// Qt then takes the frame's first corner, often 0,0, for the window's. Pointer routing, the
// accessibility extents and anything placed clear of the window would use that wrong place. So the
// watch follows the window's frames and, after each of their moves and each configure or map of
// the window, asks the server where the window is and tells Qt when it believes otherwise.
// Does nothing off X11. Main thread.
class X11WindowPlace : public QObject, public QAbstractNativeEventFilter {
public:
    // window must have its native window (winId()) already; the watch is a child of it.
    explicit X11WindowPlace(QWindow* window);
    ~X11WindowPlace() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void followFrames();
    void checkSoon();
    void check();

    QWindow* window_;
    std::uint32_t id_ = 0;
    // The window's ancestors below the root, innermost first: the manager's frames.
    std::vector<std::uint32_t> frames_;
    bool checkQueued_ = false;
    bool framesChanged_ = false;
};

} // namespace kelvara::ui
