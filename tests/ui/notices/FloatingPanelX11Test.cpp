#include "core/notices/NotificationPanel.h"
#include "support/TestSupport.h"
#include "support/WindowManager.h"
#include "support/XvfbServer.h"
#include "ui/notices/NotificationPanelView.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>

using namespace kelvara;
using namespace kelvara::ui;

// The X11 hints and places can only be seen on a real X server: the parent case starts Xvfb and
// runs the child case in a process of its own on it.
namespace {

constexpr const char* childFlag = "KELVARA_X11_CHILD";

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<uint32_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr),
        &std::free);
    std::vector<uint32_t> values;
    if (!reply || reply->format != 32)
        return values;
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    return values;
}

// Starts a private X server (with openbox managing it when asked) and runs the test named name
// again by itself on it, in a process of its own, which does the checking.
void runOnPrivateXServer(const char* name, bool underOpenbox)
{
    test::XvfbServer server;
    const bool started = server.start(QSize(1280, 800));
    KELVARA_REQUIRE_STARTED(started, server.error());
    const QString display = server.display();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    std::unique_ptr<QProcess> windowManager;
    if (underOpenbox) {
        const QString problem = test::startOpenbox(env, windowManager);
        KELVARA_REQUIRE_STARTED(problem.isEmpty(), problem);
    }
    QProcess child;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FloatingPanelX11.") + QLatin1String(name)});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    if (windowManager) {
        windowManager->terminate();
        windowManager->waitForFinished(5000);
    }
    server.stop();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace

void checkHintsOnTheMappedWindow();
void checkPlacesUnderOpenbox();

TEST(FloatingPanelX11, PanelIsOnEveryDesktopAndRefusesFocus)
{
    if (qEnvironmentVariableIsSet(childFlag))
        checkHintsOnTheMappedWindow();
    else
        runOnPrivateXServer("PanelIsOnEveryDesktopAndRefusesFocus", false);
}

TEST(FloatingPanelX11, UnderAFramingWindowManagerEachNewPanelIsWhereItIsDrawn)
{
    if (qEnvironmentVariableIsSet(childFlag))
        checkPlacesUnderOpenbox();
    else
        runOnPrivateXServer("UnderAFramingWindowManagerEachNewPanelIsWhereItIsDrawn", true);
}

// Runs in the child process on the parent's X server: the window's hints as the server sees them.
void checkHintsOnTheMappedWindow()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    Notice notice{QStringLiteral("star.fill"), NoticeColor::systemYellow, QStringLiteral("Milestone"), QStringLiteral("Body"),
                  std::nullopt, nullptr, 10};
    NotificationPanelView view(notice, nullptr, nullptr);
    view.present();
    test::processEvents();
    xcb_connection_t* c = x11->connection();
    const auto window = xcb_window_t(view.winId());

    const auto states = property(c, window, atom(c, "_NET_WM_STATE"));
    EXPECT_NE(std::find(states.begin(), states.end(), atom(c, "_NET_WM_STATE_STICKY")), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), atom(c, "_NET_WM_STATE_ABOVE")), states.end());
    EXPECT_EQ(property(c, window, atom(c, "_NET_WM_DESKTOP")), std::vector<uint32_t>{0xFFFFFFFF});
    // WM_HINTS: flags word, then the input field; InputHint is bit 0.
    const auto hints = property(c, window, XCB_ATOM_WM_HINTS);
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & 1u);
    EXPECT_EQ(hints[1], 0u);
    // A user time of 0 asks the window manager not to hand it the focus when it maps the window.
    EXPECT_EQ(property(c, window, atom(c, "_NET_WM_USER_TIME")), std::vector<uint32_t>{0u});
}

namespace {

// Where the X server has window, once the window manager has it in a frame that shows; empty
// before.
QRect placeInShownFrame(xcb_connection_t* c, xcb_window_t window)
{
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr),
                                                                       &std::free);
    if (!tree || tree->parent == tree->root)
        return {};
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> frame(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, tree->parent), nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, tree->root, 0, 0), nullptr), &std::free);
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr),
                                                                         &std::free);
    if (!frame || frame->map_state != XCB_MAP_STATE_VIEWABLE || !place || !size)
        return {};
    return QRect(place->dst_x, place->dst_y, size->width, size->height);
}

std::string text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

} // namespace

// Runs in the child process, under openbox: notices come one in the place of another, each a new
// window that openbox frames and places, below one that stays. Qt must learn where each really is:
// presses are routed, accessible extents read and later cards placed by where it believes.
void checkPlacesUnderOpenbox()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* c = x11->connection();
    // Where the window is drawn, once Qt believes it there: the widget and the card's place on
    // screen, which press routing and the accessible extents go by.
    const auto drawnAt = [c](NotificationPanelView& view, const char* which) {
        QRect drawn;
        const auto believed = [&] { return drawn == view.geometry() && view.cardGeometry() == drawn - FloatingPanel::shadowMargins(); };
        const bool agreed = test::runUntil([&] {
            drawn = placeInShownFrame(c, xcb_window_t(view.winId()));
            return !drawn.isEmpty() && believed();
        }, std::chrono::seconds(20));
        // What Qt had still to hear of has been heard by now.
        test::processEvents();
        EXPECT_TRUE(agreed && believed()) << which << " drawn at " << text(drawn) << ", believed at " << text(view.geometry())
                                          << ", its card at " << text(view.cardGeometry());
        return drawn;
    };

    // A popup holding the pointer, as the popover open when notices come (out of their way).
    QWidget popover(nullptr, Qt::Popup);
    popover.setGeometry(20, 30, 456, 580);
    popover.show();

    const Notice staying{QStringLiteral("star.fill"), NoticeColor::systemYellow, QStringLiteral("Stays"), QStringLiteral("On screen throughout"),
                         std::nullopt, nullptr, 10};
    NotificationPanelView earlier(staying, nullptr, nullptr);
    earlier.present();
    const QRect earlierCard = drawnAt(earlier, "the staying panel") - FloatingPanel::shadowMargins();
    ASSERT_FALSE(::testing::Test::HasFailure());

    std::unique_ptr<NotificationPanelView> shown;
    QRect previous;
    for (int i = 1; i <= 24; ++i) {
        // Two sizes in turn, so that each lands at a new place too.
        const bool wide = i % 2 == 0;
        const Notice notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange,
                            wide ? QStringLiteral("A notice with a button and a longer title") : QStringLiteral("Short"),
                            wide ? QStringLiteral("Its message takes the room of two lines on the card, or nearly so, at this width.")
                                 : QStringLiteral("Body"),
                            wide ? std::optional<QString>(QStringLiteral("Open Settings")) : std::nullopt, nullptr, 10};
        if (shown)
            shown->hide();
        shown = std::make_unique<NotificationPanelView>(notice, nullptr, nullptr);
        shown->present();
        const std::string which = "notice " + std::to_string(i);
        const QRect drawn = drawnAt(*shown, which.c_str());
        EXPECT_NE(drawn, previous) << which;
        const QRect card = drawn - FloatingPanel::shadowMargins();
        EXPECT_FALSE(card.intersects(earlierCard)) << which << " card " << text(card) << " over " << text(earlierCard);
        // A press on the card as drawn is the card's.
        EXPECT_EQ(QGuiApplication::topLevelAt(card.center()), shown->windowHandle()) << which;
        previous = drawn;
        if (::testing::Test::HasFailure())
            return;
    }
}
