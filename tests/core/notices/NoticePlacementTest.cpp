#include "core/notices/NoticePlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace kelvara;

TEST(NoticePlacement, KeepsClearOfTheTrayIconAndThePopover)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize card(320, 80);
    // A tray icon in a panel along the top right, and the popover under it pushed against the edge.
    const QRect topIcon(1250, 0, 24, 24);
    const QRect popoverUnderIcon(823, 28, 456, 580);
    struct Case {
        const char* name;
        QRect available;
        std::optional<QRect> icon, popover;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"home corner", screen, std::nullopt, std::nullopt, {944, 8}},
        {"icon in the corner: below the panel row", screen, topIcon, std::nullopt, {944, 32}},
        {"icon elsewhere on the top panel", screen, QRect(4, 0, 24, 24), std::nullopt, {944, 8}},
        {"icon in a bottom panel", screen, QRect(1250, 776, 24, 24), std::nullopt, {944, 8}},
        {"an icon the host has not placed yet", screen, QRect(), std::nullopt, {944, 8}},
        {"popover open: left of it, still below the panel", screen, topIcon, popoverUnderIcon, {495, 32}},
        {"popover elsewhere", screen, topIcon, QRect(0, 28, 456, 580), {944, 32}},
        {"narrow screen: below the popover", QRect(0, 0, 800, 800), std::nullopt, QRect(200, 30, 456, 580), {464, 618}},
        {"free area offset by a panel", QRect(0, 30, 1280, 770), std::nullopt, std::nullopt, {944, 38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = NoticePlacement::cardOrigin(c.available, card, c.icon, c.popover);
        EXPECT_EQ(origin, c.expected);
        const QRect placed(origin, card);
        if (c.icon && c.icon->isValid()) {
            EXPECT_FALSE(placed.intersects(*c.icon));
        }
        if (c.popover) {
            EXPECT_FALSE(placed.intersects(*c.popover));
        }
    }
}

// A card never covers the cards shown before it (a notice that comes while the call offer shows):
// it goes below them, one under the other, or beside them where the screen has no room below.
TEST(NoticePlacement, KeepsClearOfCardsShownBeforeIt)
{
    const QRect screen(0, 0, 1280, 800);
    const QSize card(320, 80);
    const QRect offer(584, 8, 680, 64);
    const QRect below(944, 80, 320, 80);
    struct Case {
        const char* name;
        std::vector<QRect> earlier;
        QRect available;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"nothing shown", {}, screen, {944, 8}},
        {"the offer in the corner: below it", {offer}, screen, {944, 80}},
        {"the offer and a notice under it: below both", {below, offer}, screen, {944, 168}},
        {"a card elsewhere", {QRect(0, 8, 300, 64)}, screen, {944, 8}},
        {"no room below: beside it", {offer}, QRect(0, 0, 1280, 120), {256, 8}},
        {"no room below nor beside: over it rather than off screen", {QRect(0, 8, 1280, 64)}, QRect(0, 0, 1280, 120), {944, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = NoticePlacement::cardOrigin(c.available, card, std::nullopt, std::nullopt, c.earlier);
        EXPECT_EQ(origin, c.expected);
    }
}

// On a small screen (1024×600, a tray panel along the top) the open popover leaves only a column
// beside it: a card narrows into that column rather than lie under the popover, the next one goes
// below it there, and neither covers the tray icon. Each card's window reaches beyond its card by
// its shadow; no window covers another card, whichever is raised last.
TEST(NoticePlacement, OnASmallScreenCardsShareTheRoomBesideThePopover)
{
    const QRect screen(0, 0, 1024, 600);
    const QRect icon(1000, 0, 24, 24);
    const QRect popover(540, 0, 456, 580); // beside the icon: no room under it for the whole popover
    const QMargins shadow(12, 8, 12, 16);
    // The call offer is one row 680 wide; narrower, its buttons go under its texts. A notice is
    // 430 wide; narrower, its texts wrap.
    const auto offer = [](int maxWidth) { return maxWidth >= 680 ? QSize(680, 64) : QSize(std::max(360, maxWidth), 104); };
    const auto notice = [](int maxWidth) { return maxWidth >= 430 ? QSize(430, 70) : QSize(std::max(320, maxWidth), 90); };
    const QRect offerBeside(16, 32, 516, 104);
    struct Case {
        const char* name;
        QRect available;
        std::function<QSize(int)> card;
        std::optional<QRect> popover;
        std::vector<QRect> earlier;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {"no popover: the offer whole in the corner, below the icon", screen, offer, std::nullopt, {}, {328, 32, 680, 64}},
        {"popover open: the offer narrows into the room left of it", screen, offer, popover, {}, offerBeside},
        {"the same with the panel's row taken from the free area", QRect(0, 24, 1024, 576), offer, QRect(540, 20, 456, 580), {},
         offerBeside},
        {"a notice after the offer: below it, clear of its shadow", screen, notice, popover, {offerBeside}, {102, 152, 430, 70}},
        {"a notice, then the popover opens: the offer goes below the notice", screen, offer, popover, {{102, 32, 430, 70}},
         {16, 118, 516, 104}},
        {"the column full: over an earlier card, never under the popover", screen, notice, popover,
         {{16, 32, 516, 300}, {16, 348, 516, 240}}, {102, 32, 430, 70}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect placed = NoticePlacement::cardPlace(c.available, c.card, {icon, c.popover, c.earlier, shadow});
        EXPECT_EQ(placed, c.expected);
        EXPECT_TRUE(c.available.contains(placed));
        EXPECT_FALSE(placed.marginsAdded(shadow).intersects(icon));
        if (c.popover) {
            EXPECT_FALSE(placed.intersects(*c.popover));
        }
    }
}

// A notice that replaces one above a card that came after it (the countdown) is raised over that
// card: where its window would reach the card's top, it goes below the card.
TEST(NoticePlacement, NoWindowReachesAnotherCard)
{
    const QRect screen(0, 0, 1280, 800);
    const QMargins shadow(12, 8, 12, 16);
    const QRect countdown(904, 87, 360, 70); // below a first notice 70 high
    // (height of the new notice, where its card goes)
    const std::pair<int, int> cases[] = {{70, 173}, {64, 173}, {63, 8}};
    for (const auto& [height, top] : cases) {
        SCOPED_TRACE(height);
        const QRect placed =
            NoticePlacement::cardPlace(screen, [&](int) { return QSize(320, height); }, {std::nullopt, std::nullopt, {countdown}, shadow});
        EXPECT_EQ(placed.top(), top);
        EXPECT_FALSE(placed.marginsAdded(shadow).intersects(countdown));
        EXPECT_FALSE(countdown.marginsAdded(shadow).intersects(placed));
    }
}

// Over one of Kelvara's windows (where the screen is not known): in its top-right corner, inside it
// whatever the card's width allows.
TEST(NoticePlacement, OverAWindowTheCardStaysInsideIt)
{
    struct Case {
        const char* name;
        QSize window, card;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"the popover: its top-right corner", {456, 580}, {320, 80}, {120, 8}},
        {"as wide as it may be", {456, 580}, {424, 80}, {16, 8}},
        {"a little wider: centred", {456, 580}, {440, 80}, {8, 8}},
        {"wider than the window: centred over it", {300, 200}, {340, 80}, {-20, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoticePlacement::cardOriginInWindow(c.window, c.card), c.expected);
    }
    // Where no notification server shows them, the offer, a notice and the countdown all open over
    // the same window: each below those before it, clear of their shadows, while the window has room.
    const QMargins shadow(12, 8, 12, 16);
    const QSize popover(456, 580);
    const QRect offer(16, 8, 424, 104);
    struct Stacked {
        const char* name;
        std::vector<QRect> earlier;
        QPoint expected;
    };
    const std::vector<Stacked> stacked = {
        {"below the offer", {offer}, {120, 128}},
        {"below the offer and a notice", {offer, {120, 128, 320, 80}}, {120, 224}},
        {"a card beside its place is no matter", {{0, 8, 100, 80}}, {120, 8}},
        {"no room left in the window: in the corner", {{16, 8, 424, 560}}, {120, 8}},
    };
    for (const Stacked& c : stacked) {
        SCOPED_TRACE(c.name);
        const QPoint origin = NoticePlacement::cardOriginInWindow(popover, {320, 80}, c.earlier, shadow);
        EXPECT_EQ(origin, c.expected);
    }
    EXPECT_EQ(NoticePlacement::widthInWindow({456, 580}), 424);
}
