#include "core/notices/NotificationPanel.h"
#include "support/TestSupport.h"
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

// The X11 hints can only be seen on a real X server: the parent case starts Xvfb and runs the child
// case in a process of its own on it.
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

} // namespace

void checkHintsOnTheMappedWindow();

TEST(FloatingPanelX11, PanelIsOnEveryDesktopAndRefusesFocus)
{
    // The same test, started again by itself on a private X server, does the checking.
    if (qEnvironmentVariableIsSet(childFlag)) {
        checkHintsOnTheMappedWindow();
        return;
    }
    test::XvfbServer server;
    const bool started = server.start(QSize(1280, 800));
    KELVARA_REQUIRE_STARTED(started, server.error());
    const QString display = server.display();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QString::fromLatin1(childFlag), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=FloatingPanelX11.PanelIsOnEveryDesktopAndRefusesFocus")});
    const bool finished = child.waitForFinished(60000);
    const QByteArray output = child.readAll();
    server.stop();
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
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
