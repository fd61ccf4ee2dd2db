#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace kelvara {

// Where a floating notice's card goes on screen. Its home is the top-right corner of the screen's
// free area (16 in from the right, 8 down). It never covers Kelvara's own tray icon: when the icon
// lies there, the card moves below the tray panel's row. It never hides under Kelvara's open
// popover (which stacks above every other window): it goes left of the popover, or below it on a
// screen too narrow for that. Nor does it cover the cards of panels shown before it (a notice
// that comes while the call offer shows): it goes below them.
struct NoticePlacement {
    static constexpr int rightInset = 16;
    static constexpr int topInset = 8;
    static constexpr int gap = 8;

    // The card's top-left corner. available: the screen's free area; trayIcon and popover: their
    // rectangles on screen when known and shown.
    static QPoint cardOrigin(const QRect& available, const QSize& card, const std::optional<QRect>& trayIcon,
                             const std::optional<QRect>& popover, const std::vector<QRect>& earlierCards = {});

    // Where the screen is not known (Wayland tells no window where it or the screen is), the card
    // goes over one of Kelvara's windows instead, which is on screen: in its top-right corner, as
    // on the screen. The corner relative to the window's top-left; a card wider than the window
    // (widthInWindow says how wide it may be) is centred on it.
    static QPoint cardOriginInWindow(const QSize& window, const QSize& card);
    static int widthInWindow(const QSize& window) { return window.width() - 2 * rightInset; }
};

} // namespace kelvara
