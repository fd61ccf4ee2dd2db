/*
 * Tests the tray side of the shell. The tray icon is chosen by a pure function of the dictation
 * and recording state, and a model wraps it and signals only real changes. A process-wide count of
 * surfaces that need a regular activation policy is checked, as are the level meter's bar heights,
 * the routing of tray clicks with and without the popover open, and a timer-driven watch that
 * probes until a tray host appears.
 */
#include "ShellFakes.h"

#include "core/shell/BarHeight.h"
#include "core/shell/MenuBarIconModel.h"
#include "core/shell/TrayClickRouting.h"
#include "core/shell/TrayHostWatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kelvara;
using namespace kelvara::test;
using Tint = MenuBarIcon::Tint;
using D = DictationActivity;

// Dictation in progress outranks recording, a pause outranks recording, recording outranks a
// download, and idle, failed or refused dictation falls through to the rest; with nothing going
// on, the asset flag picks the bundled icon over the symbol.
TEST(MenuBarIcon, TableOfStates)
{
    struct Case {
        D dictation;
        bool recording, paused, downloading, asset;
        MenuBarIcon expected;
    };
    const std::vector<Case> cases = {
        {D::idle, false, false, false, true, {"MenuBarIcon", Tint::none, true, true}},
        {D::idle, false, false, false, false, {"waveform.circle", Tint::none, true, false}},
        {D::listening, true, true, false, true, {"mic.circle.fill", Tint::blue, false, false}},
        {D::transcribing, false, false, false, true, {"text.bubble.fill", Tint::blue, false, false}},
        {D::inserting, true, false, true, true, {"text.bubble.fill", Tint::blue, false, false}},
        {D::idle, true, true, false, true, {"pause.circle.fill", Tint::none, true, false}},
        {D::idle, true, false, false, true, {"record.circle.fill", Tint::red, false, false}},
        {D::idle, false, false, true, true, {"arrow.down.circle", Tint::none, true, false}},
        {D::failed, false, false, false, true, {"MenuBarIcon", Tint::none, true, true}},
        {D::refused, true, false, false, true, {"record.circle.fill", Tint::red, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.name.toStdString());
        EXPECT_EQ(MenuBarIconModel::icon({c.dictation, c.recording, c.paused, c.downloading}, c.asset), c.expected);
    }
}

TEST(MenuBarIcon, ModelFollowsTheStateAndSignalsRealChangesOnly)
{
    ShellWorld world;
    MenuBarIconModel model(world.recording, true);
    int changes = 0;
    QObject::connect(&model, &MenuBarIconModel::iconChanged, [&] { ++changes; });
    EXPECT_EQ(model.icon().name, QStringLiteral("MenuBarIcon"));

    // Setting the same recording and pause values again must not signal, so only one change is
    // counted.
    world.recording.setIsRecording(true);
    EXPECT_EQ(model.icon().name, QStringLiteral("record.circle.fill"));
    world.recording.setIsRecording(true);
    world.recording.setIsPaused(false);
    EXPECT_EQ(changes, 1);
    // A download starting while recording leaves the icon unchanged, so no signal; after the stop
    // the download icon shows, giving the second change.
    model.setDownloadState(ModelDownloadState::downloading(0.3));
    EXPECT_EQ(changes, 1); // recording still wins
    world.recording.stopMeeting();
    EXPECT_EQ(model.icon(), (MenuBarIcon{"arrow.down.circle", Tint::none, true, false}));
    EXPECT_EQ(changes, 2);
}

// Two acquires and one release still leave one surface; a release at zero keeps the count at zero
// rather than going negative.
TEST(ActivationPolicy, CountsNestedSurfacesAndNeverGoesBelowZero)
{
    using namespace ActivationPolicyCoordinator;
    acquireRegular();
    acquireRegular();
    release();
    EXPECT_TRUE(isRegular());
    EXPECT_EQ(surfaces(), 1);
    release();
    EXPECT_FALSE(isRegular());
    EXPECT_EQ(surfaces(), 0);
    release();
    EXPECT_FALSE(isRegular());
    EXPECT_EQ(surfaces(), 0);
}

TEST(BarHeight, LevelsMapToTheirBands)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float db;
        double low, high;
    };
    // Levels below −57 dB, and −inf and NaN, fall in the idle band of 9–21% of the maximum; higher
    // levels rise through wider bands, and 0 dB or more is clipped to 75–100%.
    const std::vector<Case> cases = {
        {-inf, 0.09, 0.21}, {nan, 0.09, 0.21}, {-160, 0.09, 0.21}, {-57.01f, 0.09, 0.21},
        {-57, 0.1, 0.3},    {-30, 0.25, 0.75}, {0, 0.75, 1.0},     {12, 0.75, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        // Six bars at five phases each, with a tolerance of 1e-6 for rounding.
        for (int bar = 0; bar < 6; ++bar) {
            for (double phase : {0.0, 0.13, 0.5, 0.77, 1.0}) {
                const double h = barHeight(bar, 20, phase, c.db);
                EXPECT_GE(h, 20 * c.low - 1e-6);
                EXPECT_LE(h, 20 * c.high + 1e-6);
            }
        }
    }
    // Exactly as the formula gives it: the idle wave and a clipped active bar.
    EXPECT_DOUBLE_EQ(barHeight(0, 10, 0, -inf), 1.5);
    EXPECT_DOUBLE_EQ(barHeight(0, 10, 0, -57), 1.0);
    EXPECT_DOUBLE_EQ(barHeight(1, 10, 0.5, 0), 10);
}

// With the popover open, the press that closes it is all a plain click does: the right-click's
// menu still opens.
TEST(TrayClickRouting, EachClickWithAndWithoutAltWithThePopoverClosedAndOpen)
{
    using A = TrayClickAction;
    struct Case {
        TrayClick click;
        A plain, withAlt;
        A plainOverOpen, withAltOverOpen;
    };
    // Alt turns a primary click into the utility menu; over an open popover a plain primary press
    // only closes it, and the context menu still opens.
    const std::vector<Case> cases = {
        {TrayClick::primary, A::openPopover, A::showUtilityMenu, A::none, A::showUtilityMenu},
        {TrayClick::context, A::showUtilityMenu, A::showUtilityMenu, A::showUtilityMenu, A::showUtilityMenu},
        // A double click arrives after its first click has already toggled the popover.
        {TrayClick::doubleClick, A::none, A::none, A::none, A::none},
        {TrayClick::middle, A::none, A::none, A::none, A::none},
        {TrayClick::unknown, A::none, A::none, A::none, A::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.click));
        EXPECT_EQ(toString(routeTrayClick(c.click, false)), toString(c.plain));
        EXPECT_EQ(toString(routeTrayClick(c.click, true)), toString(c.withAlt));
        EXPECT_EQ(toString(routeTrayClickOverOpenPopover(c.click, false)), toString(c.plainOverOpen));
        EXPECT_EQ(toString(routeTrayClickOverOpenPopover(c.click, true)), toString(c.withAltOverOpen));
    }
}

TEST(TrayHostWatch, ALateTrayHostIsFoundOnceAndTheWatchEnds)
{
    ManualClock clock;
    int probes = 0;
    bool hostUp = false;
    int found = 0;
    // The probe counts its calls and answers hostUp; the found callback counts how often the host
    // is reported.
    TrayHostWatch watch(clock, [&] { ++probes; return hostUp; }, [&] { ++found; });
    watch.start();
    watch.start(); // a second start keeps one timer
    // Three intervals give three probes, one per tick, even after the repeated start.
    clock.advance(3 * TrayHostWatch::intervalMs);
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(watch.watching());

    hostUp = true;
    clock.advance(TrayHostWatch::intervalMs);
    EXPECT_EQ(found, 1);
    EXPECT_FALSE(watch.watching());
    // Once found, the watch stops: ten more intervals add no probes and leave no timer pending.
    clock.advance(10 * TrayHostWatch::intervalMs);
    EXPECT_EQ(probes, 4) << "no probing once the host is found";
    EXPECT_EQ(found, 1);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// A sign that a host may have come (a tray's name on the bus) is checked at once, not at the next
// tick; it counts only while the watch runs.
TEST(TrayHostWatch, ASignOfANewHostIsCheckedAtOnce)
{
    ManualClock clock;
    int probes = 0;
    bool hostUp = false;
    int found = 0;
    TrayHostWatch watch(clock, [&] { ++probes; return hostUp; }, [&] { ++found; });
    // Before start the watch ignores the sign and probes nothing.
    watch.probeNow();
    EXPECT_EQ(probes, 0) << "not watching yet";
    watch.start();
    watch.probeNow();
    EXPECT_EQ(probes, 1);
    EXPECT_TRUE(watch.watching());
    hostUp = true;
    watch.probeNow();
    EXPECT_EQ(found, 1);
    EXPECT_FALSE(watch.watching());
    // After the host is found this sign is ignored too, and no ticks follow, so probes stay at
    // two.
    watch.probeNow();
    clock.advance(3 * TrayHostWatch::intervalMs);
    EXPECT_EQ(probes, 2);
    EXPECT_EQ(found, 1);
}
