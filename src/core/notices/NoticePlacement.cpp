#include "core/notices/NoticePlacement.h"

#include <algorithm>

namespace kelvara {

namespace {

constexpr int gap = NoticePlacement::gap;

// A rectangle with the room a card keeps from it: the gap, or more where a card's window (the card
// grown by margins) would reach it; bothWays: nor may its own window (grown alike) reach the card.
QRect keptClear(const QRect& rect, const QMargins& margins, bool bothWays)
{
    const auto room = [bothWays](int reaching, int reached) { return std::max(gap, bothWays ? std::max(reaching, reached) : reaching); };
    // The card's right margin reaches the rectangle's left side, its bottom margin the top, and so on.
    return rect.adjusted(-room(margins.right(), margins.left()), -room(margins.bottom(), margins.top()),
                         room(margins.left(), margins.right()), room(margins.top(), margins.bottom()));
}

struct Screen {
    QRect available;
    std::optional<QRect> icon;
    std::optional<QRect> popover;
    std::vector<QRect> cards;

    std::vector<QRect> blockers(bool withCards) const
    {
        std::vector<QRect> all;
        if (icon)
            all.push_back(*icon);
        if (popover)
            all.push_back(*popover);
        if (withCards)
            all.insert(all.end(), cards.begin(), cards.end());
        return all;
    }
};

const QRect* firstMet(const QRect& card, const std::vector<QRect>& blockers)
{
    for (const QRect& blocker : blockers)
        if (card.intersects(blocker))
            return &blocker;
    return nullptr;
}

// From card's place, down past whatever it meets until it meets nothing; none where that leaves
// the screen, or meets stop (a rectangle it may not pass in this column).
std::optional<QRect> freeDownFrom(QRect card, const Screen& screen, const std::vector<QRect>& blockers,
                                  const std::optional<QRect>& stop = std::nullopt)
{
    if (card.left() < screen.available.left() || card.right() > screen.available.right())
        return std::nullopt;
    // Each move passes one blocker for good, so there are at most as many moves as blockers.
    for (size_t moves = 0; moves <= blockers.size(); ++moves) {
        if (card.bottom() > screen.available.bottom() || (stop && card.intersects(*stop)))
            return std::nullopt;
        const QRect* met = firstMet(card, blockers);
        if (!met)
            return card;
        card.moveTop(met->bottom() + 1);
    }
    return std::nullopt;
}

// The same upwards from the bottom of the screen: above whatever the card meets.
std::optional<QRect> freeUpFrom(QRect card, const Screen& screen, const std::vector<QRect>& blockers)
{
    if (card.left() < screen.available.left() || card.right() > screen.available.right())
        return std::nullopt;
    for (size_t moves = 0; moves <= blockers.size(); ++moves) {
        if (card.top() < screen.available.top())
            return std::nullopt;
        const QRect* met = firstMet(card, blockers);
        if (!met)
            return card;
        card.moveBottom(met->top() - 1);
    }
    return std::nullopt;
}

// The first free place for a card of this size where it is whole, in this order: the home corner
// and down its column short of the popover; beside the popover; down the home column past it;
// beside the earlier cards; up from the bottom. withCards false: as if no card were shown.
std::optional<QRect> freePlace(const Screen& screen, const QSize& size, int startY, bool withCards)
{
    const std::vector<QRect> blockers = screen.blockers(withCards);
    const int homeX = screen.available.right() + 1 - NoticePlacement::rightInset - size.width();
    const auto at = [&](int x, int y) { return QRect(QPoint(x, y), size); };
    std::vector<std::optional<QRect>> tries;
    const auto besideOf = [&](const QRect& other) {
        tries.push_back(freeDownFrom(at(other.left() - size.width(), startY), screen, blockers));
        tries.push_back(freeDownFrom(at(other.right() + 1, startY), screen, blockers));
    };
    tries.push_back(freeDownFrom(at(homeX, startY), screen, blockers, screen.popover));
    if (screen.popover)
        besideOf(*screen.popover);
    tries.push_back(freeDownFrom(at(homeX, startY), screen, blockers));
    if (withCards)
        for (const QRect& card : screen.cards)
            besideOf(card);
    tries.push_back(freeUpFrom(at(homeX, screen.available.bottom() + 1 - NoticePlacement::topInset - size.height()), screen,
                               blockers));
    for (const auto& place : tries)
        if (place)
            return place;
    return std::nullopt;
}

Screen screenOf(const QRect& available, const NoticePlacement::Obstacles& obstacles)
{
    Screen screen{available, std::nullopt, std::nullopt, {}};
    if (obstacles.trayIcon && obstacles.trayIcon->isValid())
        screen.icon = keptClear(*obstacles.trayIcon, obstacles.windowMargins, false);
    if (obstacles.popover && obstacles.popover->isValid())
        screen.popover = keptClear(*obstacles.popover, {}, false);
    for (const QRect& card : obstacles.earlierCards)
        if (card.isValid())
            screen.cards.push_back(keptClear(card, obstacles.windowMargins, true));
    return screen;
}

// The row the card starts from: the top of the free area, or below the tray panel's row when the
// icon lies in the home corner.
int startRow(const Screen& screen, const QSize& size)
{
    const QRect home(QPoint(screen.available.right() + 1 - NoticePlacement::rightInset - size.width(),
                            screen.available.top() + NoticePlacement::topInset),
                     size);
    return screen.icon && home.intersects(*screen.icon) ? screen.icon->bottom() + 1 : home.top();
}

QRect placeOf(const Screen& screen, const QSize& size, bool last)
{
    const int startY = startRow(screen, size);
    if (auto place = freePlace(screen, size, startY, true))
        return *place;
    if (!last)
        return QRect();
    // Nowhere whole and clear of everything: over an earlier card (the newer one is raised above
    // it and can be answered) rather than under the popover, where it can't.
    if (auto place = freePlace(screen, size, startY, false))
        return *place;
    return QRect(QPoint(screen.available.right() + 1 - NoticePlacement::rightInset - size.width(), startY), size);
}

} // namespace

QPoint NoticePlacement::cardOrigin(const QRect& available, const QSize& card, const std::optional<QRect>& trayIcon,
                                   const std::optional<QRect>& popover, const std::vector<QRect>& earlierCards)
{
    return placeOf(screenOf(available, {trayIcon, popover, earlierCards, {}}), card, true).topLeft();
}

QRect NoticePlacement::cardPlace(const QRect& available, const std::function<QSize(int maxWidth)>& sizeAt,
                                 const Obstacles& obstacles)
{
    const Screen screen = screenOf(available, obstacles);
    const int screenWidth = available.width() - 2 * rightInset;
    // The widths to try, widest first: the screen's, then the room on either side of the popover.
    std::vector<int> widths{screenWidth};
    if (screen.popover) {
        const QRect& popover = *screen.popover;
        for (int room : {popover.left() - (available.left() + rightInset), available.right() + 1 - rightInset - (popover.right() + 1)})
            if (room > 0 && room < screenWidth)
                widths.push_back(room);
        std::sort(widths.begin() + 1, widths.end(), std::greater<>());
    }
    QSize size;
    for (size_t i = 0; i < widths.size(); ++i) {
        const QSize next = sizeAt(widths[i]);
        // A card that can't narrow further has been tried at this size already.
        if (i > 0 && next == size)
            continue;
        size = next;
        const QRect place = placeOf(screen, size, false);
        if (place.isValid())
            return place;
    }
    // Nowhere free at any width: the card as wide as it would be.
    return placeOf(screen, sizeAt(widths.front()), true);
}

QPoint NoticePlacement::cardOriginInWindow(const QSize& window, const QSize& card, const std::vector<QRect>& earlierCards,
                                           const QMargins& windowMargins)
{
    // The corner while the card leaves the inset free on the left too, else centred.
    const int inCorner = window.width() - rightInset - card.width();
    QRect place(QPoint(std::max(inCorner, (window.width() - card.width()) / 2), topInset), card);
    Screen inWindow{QRect(QPoint(0, 0), window), std::nullopt, std::nullopt, {}};
    for (const QRect& earlier : earlierCards)
        if (earlier.isValid())
            inWindow.cards.push_back(keptClear(earlier, windowMargins, true));
    // Below the cards already over the window while the window has room for it; a card wider than
    // the window stays centred on it.
    inWindow.available.setLeft(std::min(0, place.left()));
    inWindow.available.setRight(std::max(window.width() - 1, place.right()));
    if (auto below = freeDownFrom(place, inWindow, inWindow.cards))
        return below->topLeft();
    return place.topLeft();
}

} // namespace kelvara
