#include "core/shell/PopoverPlacement.h"

#include <algorithm>

namespace kelvara {

namespace {

// Pulls value into [low, high], or to low where the range is empty.
int within(int value, int low, int high) { return std::max(low, std::min(value, high)); }

} // namespace

QPoint PopoverPlacement::origin(const QRect& available, const QRect& screen, const QSize& popover, const QRect& anchor,
                                const QPoint& cursor)
{
    const QRect area = available.isValid() ? available : screen;
    // Taller than the free area: as much of it on screen as the whole screen allows.
    const int top = popover.height() <= area.height() ? area.top() : std::max(screen.top(), area.bottom() + 1 - popover.height());
    const int lowest = std::max(top, area.bottom() + 1 - popover.height());
    const int leftmost = area.left();
    const int rightmost = std::max(leftmost, area.right() + 1 - popover.width());
    if (!anchor.isValid()) {
        const int y = cursor.y() + 8 + popover.height() <= area.bottom() + 1 ? cursor.y() + 8 : cursor.y() - popover.height() - gap;
        return QPoint(within(cursor.x() - popover.width() / 2, leftmost, rightmost), within(y, top, lowest));
    }
    const int x = within(anchor.center().x() - popover.width() / 2, leftmost, rightmost);
    const int below = anchor.bottom() + 1 + gap;
    if (below + popover.height() <= area.bottom() + 1)
        return QPoint(x, below);
    const int above = anchor.top() - gap - popover.height();
    if (above >= top)
        return QPoint(x, above);
    // Beside the icon, on the side with more room, level with it as far as the screen allows.
    const int leftOfIcon = anchor.left() - gap - popover.width();
    const int rightOfIcon = anchor.right() + 1 + gap;
    const bool roomLeft = leftOfIcon >= leftmost;
    const bool roomRight = rightOfIcon + popover.width() <= area.right() + 1;
    const int y = within(anchor.top(), top, lowest);
    if (roomLeft && (!roomRight || anchor.center().x() >= area.center().x()))
        return QPoint(leftOfIcon, y);
    if (roomRight)
        return QPoint(rightOfIcon, y);
    // A screen too small for any of these: the popover as it fits, over the icon.
    return QPoint(x, within(below, top, lowest));
}

} // namespace kelvara
