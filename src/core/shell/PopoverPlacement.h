#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace kelvara {

// Where the tray popover opens: under the tray icon (anchor), or over it for a panel at the
// bottom, centred on it and kept on screen. Where neither has room for the whole popover (a small
// screen), it opens beside the icon instead, so the icon stays free to close it with a click.
// Without an anchor it opens under the point given (the cursor).
struct PopoverPlacement {
    static constexpr int gap = 4;

    // available: the free area of the icon's screen; screen: that screen whole.
    static QPoint origin(const QRect& available, const QRect& screen, const QSize& popover, const QRect& anchor,
                         const QPoint& cursor);
};

} // namespace kelvara
