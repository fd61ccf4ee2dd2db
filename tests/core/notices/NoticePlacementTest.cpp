#include "core/notices/NoticePlacement.h"

#include <gtest/gtest.h>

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
// it goes below them, one under the other, unless the screen has no room left below.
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
        {"no room below: stays", {offer}, QRect(0, 0, 1280, 120), {944, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = NoticePlacement::cardOrigin(c.available, card, std::nullopt, std::nullopt, c.earlier);
        EXPECT_EQ(origin, c.expected);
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
    EXPECT_EQ(NoticePlacement::widthInWindow({456, 580}), 424);
}
