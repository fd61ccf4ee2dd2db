/*
 * Checks X11FrontApplicationMonitor against an Xvfb server, with FakeWindowManager acting as the
 * window manager. The fake creates windows that carry _NET_WM_PID and WM_CLASS and sets
 * _NET_ACTIVE_WINDOW on the root window. The monitor must report the pid, class and instance of
 * the active window. It must not signal again for another window with the same pid and class. It
 * must fall back to an empty FrontApplication when no window is active or the display is
 * unreachable or lost. Activations arrive through the server, so the tests wait for them with
 * runUntil.
 */
#include "platform/desktop/X11FrontApplicationMonitor.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

using namespace kelvara;

namespace {

// Plays the window manager: creates client windows and announces which one is active, as a
// desktop's window manager does through the root window's properties.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const QString& display)
    {
        const QByteArray name = display.toLocal8Bit();
        c_ = xcb_connect(name.constData(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~FakeWindowManager() { xcb_disconnect(c_); }
    bool ok() const { return c_ && !xcb_connection_has_error(c_); }

    // A missing pid or an empty class leaves that property unset, as for a window that names no
    // process. The class bytes are written as given, so callers pass both NUL-terminated strings.
    xcb_window_t createClient(std::optional<uint32_t> pid, const QByteArray& wmClass)
    {
        const xcb_window_t w = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid)
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &*pid);
        if (!wmClass.isEmpty())
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                uint32_t(wmClass.size()), wmClass.constData());
        // The flush sends the requests at once, so the window exists on the server before any
        // activation names it.
        xcb_flush(c_);
        return w;
    }
    void activate(xcb_window_t w)
    {
        // Replacing the root's _NET_ACTIVE_WINDOW is the focus change the monitor is expected to
        // pick up.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
        xcb_flush(c_);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
        // A failed intern yields XCB_ATOM_NONE; the unique_ptr frees the reply either way.
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // The manager's own connection, closed in the destructor; root_ is the screen's root window
    // that carries _NET_ACTIVE_WINDOW.
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

} // namespace

TEST(X11FrontApplication, ActivationsCarryPidAndClassOfTheActiveWindow)
{
    test::XvfbServer xvfb;
    KELVARA_REQUIRE_STARTED(xvfb.start(), xvfb.error());
    FakeWindowManager wm(xvfb.display());
    ASSERT_TRUE(wm.ok());

    X11FrontApplicationMonitor monitor(xvfb.display());
    // No window manager has named an active window yet: unknown.
    EXPECT_FALSE(monitor.isAvailable());
    EXPECT_EQ(monitor.frontApplication(), FrontApplication{});

    std::vector<FrontApplication> seen;
    QObject::connect(&monitor, &FrontApplicationMonitor::activated, [&](const FrontApplication& app) { seen.push_back(app); });

    // WM_CLASS with an instance name, as toolkits set it; the class is the second string.
    const auto zoom = wm.createClient(4242u, QByteArray("zoom\0zoom\0", 10));
    const auto zoomOther = wm.createClient(4242u, QByteArray("zoom\0zoom\0", 10));
    const auto editor = wm.createClient(77u, QByteArray("gedit\0Gedit\0", 12));
    const auto anonymous = wm.createClient(std::nullopt, {});

    wm.activate(zoom);
    // The activation reaches the monitor through the X server, so the test waits for the signal
    // instead of checking at once.
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 1; }));
    EXPECT_TRUE(monitor.isAvailable());
    EXPECT_EQ(seen[0].pid, 4242);
    EXPECT_EQ(seen[0].wmClass, QStringLiteral("zoom"));
    EXPECT_EQ(seen[0].window, zoom);

    // Another window of the same application is no new activation.
    wm.activate(zoomOther);
    // Only the editor's activation counts, so seen reaches 2 instead of 3.
    wm.activate(editor);
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1].pid, 77);
    EXPECT_EQ(seen[1].wmClass, QStringLiteral("Gedit"));

    const FrontApplication now = monitor.frontApplication();
    EXPECT_EQ(now.pid, 77);
    EXPECT_EQ(now.wmClass, QStringLiteral("Gedit"));
    // The instance name comes along: `xterm -class Foo` is still "xterm" there.
    EXPECT_EQ(now.wmInstance, QStringLiteral("gedit"));

    // A window that names no process still activates, with pid 0.
    wm.activate(anonymous);
    ASSERT_TRUE(test::runUntil([&] { return seen.size() == 3; }));
    // pid 0 and empty strings are what a window with neither property reports.
    EXPECT_EQ(seen[2].pid, 0);
    EXPECT_TRUE(seen[2].wmClass.isEmpty());
    EXPECT_TRUE(seen[2].wmInstance.isEmpty());
}

TEST(X11FrontApplication, UnreachableDisplayIsUnknown)
{
    // No server is expected on display :65000, so the monitor starts unavailable.
    X11FrontApplicationMonitor monitor(QStringLiteral(":65000"));
    EXPECT_FALSE(monitor.isAvailable());
    EXPECT_EQ(monitor.frontApplication(), FrontApplication{});
}

TEST(X11FrontApplication, LostServerBecomesUnknown)
{
    test::XvfbServer xvfb;
    KELVARA_REQUIRE_STARTED(xvfb.start(), xvfb.error());
    FakeWindowManager wm(xvfb.display());
    // The active window is set before the monitor exists, so it must read the current state when
    // built and be available at once.
    wm.activate(wm.createClient(1u, {}));
    X11FrontApplicationMonitor monitor(xvfb.display());
    ASSERT_TRUE(monitor.isAvailable());
    // Stopping the server cuts the monitor's connection; it must notice this and clear its state.
    xvfb.stop();
    ASSERT_TRUE(test::runUntil([&] { return !monitor.isAvailable(); }));
    EXPECT_EQ(monitor.frontApplication(), FrontApplication{});
}
