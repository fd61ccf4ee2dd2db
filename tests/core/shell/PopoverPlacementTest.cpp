#include "core/shell/PopoverPlacement.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kelvara;

// The popover opens under (or over) the tray icon where it fits whole; on a screen too small for
// that it opens beside the icon, which stays free for the click that closes it.
TEST(PopoverPlacement, OpensWholeByTheIconAndNeverOverIt)
{
    const QSize popover(456, 580);
    struct Case {
        const char* name;
        QRect available, screen, anchor;
        QPoint expected;
    };
    const QRect large(0, 0, 1920, 1080);
    const QRect small(0, 0, 1024, 600);
    const std::vector<Case> cases = {
        {"top panel: under the icon", large, large, {1880, 0, 24, 24}, {1464, 28}},
        {"bottom panel: over the icon", QRect(0, 0, 1920, 1056), large, {1880, 1056, 24, 24}, {1464, 472}},
        {"icon in the middle of a top panel: centred under it", large, large, {900, 0, 24, 24}, {683, 28}},
        {"1024×600, top panel, no window manager: beside the icon", small, small, {1000, 0, 24, 24}, {540, 0}},
        {"1024×600, the panel's row outside the free area: as much on screen as fits", QRect(0, 24, 1024, 576), small,
         {1000, 0, 24, 24}, {540, 20}},
        {"1024×600, bottom panel: beside the icon", QRect(0, 0, 1024, 576), small, {1000, 576, 24, 24}, {540, 0}},
        {"1024×600, icon at the left: right of it", small, small, {0, 0, 24, 24}, {28, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint origin = PopoverPlacement::origin(c.available, c.screen, popover, c.anchor, QPoint(0, 0));
        EXPECT_EQ(origin, c.expected);
        EXPECT_FALSE(QRect(origin, popover).intersects(c.anchor));
        EXPECT_TRUE(c.screen.contains(QRect(origin, popover)));
    }
    // Without an icon: under the pointer, or over it near the bottom.
    EXPECT_EQ(PopoverPlacement::origin(large, large, popover, QRect(), QPoint(960, 100)), QPoint(732, 108));
    EXPECT_EQ(PopoverPlacement::origin(large, large, popover, QRect(), QPoint(960, 1000)), QPoint(732, 416));
}
