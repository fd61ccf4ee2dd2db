#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

// Where a floating notice's card goes on screen. Its home is the top-right corner of the screen's
// free area (16 in from the right, 8 down). It never covers Kelvara's own tray icon: when the icon
// lies there, the card moves below the tray panel's row. It never hides under Kelvara's open
// popover (which stacks above every other window): it goes beside the popover, or below it on a
// screen too narrow for that. Nor does it cover the cards of panels shown before it (a notice
// that comes while the call offer shows): it goes below them, or beside them where the screen has
// no room below. Where no place on screen holds the card whole at its width, it takes the width
// of the room beside the popover (a small screen), where its content folds.
struct NoticePlacement {
    static constexpr int rightInset = 16;
    static constexpr int topInset = 8;
    static constexpr int gap = 8;

    // What a card keeps clear of. trayIcon and popover: their rectangles on screen when known and
    // shown; earlierCards: the cards of the panels shown before it. windowMargins: how far each
    // card's window reaches beyond its card (its shadow); cards stand far enough apart that no
    // window covers another card or the tray icon, whichever is raised last.
    struct Obstacles {
        std::optional<QRect> trayIcon;
        std::optional<QRect> popover;
        std::vector<QRect> earlierCards;
        QMargins windowMargins;
    };

    // The card's top-left corner, for a card of a fixed size. available: the screen's free area.
    static QPoint cardOrigin(const QRect& available, const QSize& card, const std::optional<QRect>& trayIcon,
                             const std::optional<QRect>& popover, const std::vector<QRect>& earlierCards = {});

    // The card's place for a card whose content can narrow: sizeAt(maxWidth) is its size when it
    // may be at most maxWidth wide. Its width is the widest that finds a free place.
    static QRect cardPlace(const QRect& available, const std::function<QSize(int maxWidth)>& sizeAt,
                           const Obstacles& obstacles);

    // Where the screen is not known (Wayland tells no window where it or the screen is), the card
    // goes over one of Kelvara's windows instead, which is on screen: in its top-right corner, as
    // on the screen, below the cards shown before it over the same window (given, as the window's
    // margins, relative to its top-left). The corner relative to the window's top-left; a card
    // wider than the window (widthInWindow says how wide it may be) is centred on it.
    static QPoint cardOriginInWindow(const QSize& window, const QSize& card, const std::vector<QRect>& earlierCards = {},
                                     const QMargins& windowMargins = {});
    static int widthInWindow(const QSize& window) { return window.width() - 2 * rightInset; }
};

} // namespace kelvara
