#include "core/notices/NoticePlacement.h"

#include <algorithm>

namespace kelvara {

namespace {

// Moves a card that overlaps the icon to just below the icon's row.
QRect clearOfIcon(QRect card, const QRect& icon)
{
    if (card.intersects(icon))
        card.moveTop(icon.bottom() + 1 + NoticePlacement::gap);
    return card;
}

} // namespace

QPoint NoticePlacement::cardOrigin(const QRect& available, const QSize& card, const std::optional<QRect>& trayIcon,
                                   const std::optional<QRect>& popover, const std::vector<QRect>& earlierCards)
{
    QRect placed(QPoint(available.x() + available.width() - card.width() - rightInset, available.y() + topInset), card);
    std::optional<QRect> icon;
    if (trayIcon && trayIcon->isValid())
        icon = *trayIcon;
    if (icon)
        placed = clearOfIcon(placed, *icon);

    if (popover && popover->isValid() && placed.intersects(*popover)) {
        QRect beside = placed;
        beside.moveRight(popover->left() - 1 - gap);
        if (beside.left() < available.left()) {
            // No room on its left (a narrow screen): below the popover, kept on screen.
            beside = placed;
            beside.moveTop(popover->bottom() + 1 + gap);
            if (beside.bottom() > available.bottom())
                beside.moveBottom(available.bottom());
        }
        placed = icon ? clearOfIcon(beside, *icon) : beside;
    }
    // Below each earlier card it would cover, as long as the screen has room for that.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect& earlier : earlierCards) {
            if (!earlier.isValid() || !placed.intersects(earlier) || earlier.bottom() + 1 + gap + placed.height() > available.bottom() + 1)
                continue;
            placed.moveTop(earlier.bottom() + 1 + gap);
            moved = true;
        }
    }
    return placed.topLeft();
}

QPoint NoticePlacement::cardOriginInWindow(const QSize& window, const QSize& card)
{
    // The corner while the card leaves the inset free on the left too, else centred.
    const int inCorner = window.width() - rightInset - card.width();
    return QPoint(std::max(inCorner, (window.width() - card.width()) / 2), topInset);
}

} // namespace kelvara
