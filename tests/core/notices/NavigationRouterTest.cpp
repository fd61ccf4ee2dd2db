/*
 * Checks that NavigationRouter's pending and selected meeting ids start empty and emit a change
 * signal on every write, even of an equal value, with the new value already readable in the
 * handler. Also checks that selectedMeetingId works through the meta-object, and that Brand
 * colours give their expected eight-bit channels.
 */
#include "core/notices/Brand.h"
#include "core/notices/NavigationRouter.h"

#include <QVariant>
#include <gtest/gtest.h>

using namespace kelvara;

TEST(NavigationRouter, StartsEmptyAndNotifiesEveryWriteEvenOfTheSameValue)
{
    NavigationRouter router;
    EXPECT_FALSE(router.pendingMeetingId().has_value());
    EXPECT_FALSE(router.selectedMeetingId().has_value());

    std::vector<std::optional<QUuid>> pending, selected;
    QObject::connect(&router, &NavigationRouter::pendingMeetingIdChanged, [&](const std::optional<QUuid>& id) {
        // Comparing inside the slot shows the getter already returns the new value when the signal
        // fires.
        EXPECT_EQ(router.pendingMeetingId(), id);
        pending.push_back(id);
    });
    QObject::connect(&router, &NavigationRouter::selectedMeetingIdChanged, [&](const std::optional<QUuid>& id) {
        EXPECT_EQ(router.selectedMeetingId(), id);
        selected.push_back(id);
    });

    const QUuid a = QUuid::createUuid();
    router.setSelectedMeetingId(a);
    router.setSelectedMeetingId(a);
    router.setSelectedMeetingId(std::nullopt);
    router.setPendingMeetingId(a);
    router.setPendingMeetingId(a);

    // Writing a twice yields two signals, so listeners get no deduplication from the router.
    EXPECT_EQ(selected, (std::vector<std::optional<QUuid>>{a, a, std::nullopt}));
    EXPECT_EQ(pending, (std::vector<std::optional<QUuid>>{a, a}));
    EXPECT_EQ(router.pendingMeetingId(), a);
    EXPECT_FALSE(router.selectedMeetingId().has_value());
}

TEST(NavigationRouter, PropertiesWorkThroughTheMetaObject)
{
    NavigationRouter router;
    int notified = 0;
    QObject::connect(&router, &NavigationRouter::selectedMeetingIdChanged, [&] { ++notified; });
    const std::optional<QUuid> id = QUuid::createUuid();
    // setProperty returning true shows the property accepts a QVariant holding
    // std::optional<QUuid>. The second, equal write must still notify.
    ASSERT_TRUE(router.setProperty("selectedMeetingId", QVariant::fromValue(id)));
    ASSERT_TRUE(router.setProperty("selectedMeetingId", QVariant::fromValue(id)));
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(router.property("selectedMeetingId").value<std::optional<QUuid>>(), id);
}

TEST(Brand, ColoursRoundToTheirEightBitValues)
{
    struct Case {
        RgbColor colour;
        int r, g, b;
    };
    // Each colour is checked channel by channel against the byte that red8, green8 and blue8 must
    // round it to.
    const Case cases[] = {
        {Brand::navy, 0x0F, 0x1B, 0x2D},
        {Brand::card, 0x19, 0x28, 0x3C},
        {Brand::teal, 0x2D, 0x8B, 0x7A},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.colour.red8(), c.r);
        EXPECT_EQ(c.colour.green8(), c.g);
        EXPECT_EQ(c.colour.blue8(), c.b);
    }
}
