#include "AccessibleDriver.h"
#include "KelvaraProcess.h"
#include "TrayDesktop.h"

#include "core/dictation/DictationSettingsStore.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <optional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QString artifact(const QString& name) { return artifactPath(QStringLiteral(KELVARA_E2E_ARTIFACTS), name); }

// The program on an X desktop with a tray host and the accessibility bus switched on, as a screen
// reader user has it: the popover is a popup under the tray icon.
struct TrayPopoverOnTheAccessibilityBus : ::testing::Test {
    std::unique_ptr<TrayDesktop> desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString config;

    virtual QSize screen() const { return QSize(1024, 768); }

    void SetUp() override
    {
        desktop = std::make_unique<TrayDesktop>(true, screen());
        if (desktop->error().isEmpty())
            desktop->startAccessibilityBus();
        if (!desktop->error().isEmpty()) {
            if (inCI())
                FAIL() << desktop->error().toStdString();
            GTEST_SKIP() << desktop->error().toStdString();
        }
        QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
        QDBusMessage reply;
        {
            QDBusConnection bus = QDBusConnection::connectToBus(desktop->busAddress(), QStringLiteral("a11y-test"));
            reply = bus.call(set, QDBus::Block, 5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y-test"));
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();

        const QString home = makeTempDir(QStringLiteral("home"));
        env = withHome(env, home);
        // Where the popover and the notices land, to check them against each other.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.kelvara.NotificationPanelView.layout.debug=true"));
        config = home + QStringLiteral("/config/Kelvara/Kelvara.conf");
        QSettings settings(config, QSettings::IniFormat);
        settings.setValue(QStringLiteral("onboarding.completed"), true);
        settings.sync();
        // The driver's accessibility library reaches the bus through this process's environment.
        qputenv("DISPLAY", desktop->display().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().toUtf8());
    }

    QVariant stored(const QString& key) const { return QSettings(config, QSettings::IniFormat).value(key); }

    static std::string why(Kelvara& app, const AccessibleDriver& driver)
    {
        return (app.log() + QStringLiteral("\nshowing: ") + driver.names().join(QStringLiteral(" | "))).toStdString();
    }

    // Opens the popover with a click on Kelvara's tray icon, whose place tray gets.
    void openThePopover(Kelvara& app, QRect& tray)
    {
        ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
        ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20))) << "no tray icon";
        ASSERT_TRUE(desktop->click(tray.center()));
        ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    }
};

} // namespace

// A screen reader finds the popup's controls by name and works them with their own actions; a
// check box or segment worked that way changes the stored setting, not just the box.
TEST_F(TrayPopoverOnTheAccessibilityBus, ThePopoversControlsAreFoundByNameAndTheirActionsChangeTheSettings)
{
    Kelvara app(*desktop, env);
    QRect tray;
    ASSERT_NO_FATAL_FAILURE(openThePopover(app, tray));
    AccessibleDriver driver(app.process().processId());

    ASSERT_TRUE(driver.shows(QStringLiteral("Start Listening"))) << why(app, driver);
    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << why(app, driver);
    ASSERT_TRUE(driver.shows(QStringLiteral("Enable Speak"))) << why(app, driver);
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("a11y-tray-popover-settings.png"))));

    EXPECT_FALSE(stored(DictationSettingsStore::Keys::isEnabled).toBool());
    ASSERT_TRUE(driver.press(QStringLiteral("Enable Speak"))) << why(app, driver);
    EXPECT_TRUE(runUntil([&] { return stored(DictationSettingsStore::Keys::isEnabled).toBool(); }, std::chrono::seconds(10)))
        << why(app, driver);
    ASSERT_TRUE(driver.press(QStringLiteral("Toggle"))) << why(app, driver);
    EXPECT_TRUE(runUntil([&] { return stored(DictationSettingsStore::Keys::activationMode).toString() == QStringLiteral("toggle"); },
                         std::chrono::seconds(10)))
        << stored(DictationSettingsStore::Keys::activationMode).toString().toStdString();
    ASSERT_TRUE(driver.press(QStringLiteral("Hold to Talk"))) << why(app, driver);
    EXPECT_TRUE(runUntil([&] { return stored(DictationSettingsStore::Keys::activationMode).toString() == QStringLiteral("hold_to_talk"); },
                         std::chrono::seconds(10)))
        << stored(DictationSettingsStore::Keys::activationMode).toString().toStdString();
}

namespace {

// A small laptop screen: under the tray icon there is no room for the whole popover.
struct OnASmallScreen : TrayPopoverOnTheAccessibilityBus {
    QSize screen() const override { return QSize(1024, 600); }
};

// The last "<what> at x,y" place the program logged, with the size given or logged.
std::optional<QRect> loggedPlace(const QString& log, const QString& what, QSize size = {})
{
    const QRegularExpression pattern(QRegularExpression::escape(what) + QStringLiteral(" at (-?\\d+),(-?\\d+)(?: (\\d+)x(\\d+))?"));
    std::optional<QRect> place;
    for (auto it = pattern.globalMatch(log); it.hasNext();) {
        const auto match = it.next();
        const QSize logged = match.captured(3).isEmpty() ? size : QSize(match.captured(3).toInt(), match.captured(4).toInt());
        place = QRect(QPoint(match.captured(1).toInt(), match.captured(2).toInt()), logged);
    }
    return place;
}

} // namespace

// On a 1024×600 screen the popover opens beside the tray icon, which a click then closes it with;
// a notice that comes while it is open lies beside it, whole, and a screen reader finds the
// notice's texts and buttons by name and presses its Dismiss.
TEST_F(OnASmallScreen, ANoticeBesideTheOpenPopoverIsReadAndAnsweredThroughTheAccessibilityBus)
{
    Kelvara app(*desktop, env);
    QRect tray;
    ASSERT_NO_FATAL_FAILURE(openThePopover(app, tray));
    AccessibleDriver driver(app.process().processId());
    const QRect popover = loggedPlace(app.log(), QStringLiteral("Popover shown"), QSize(456, 580)).value_or(QRect());
    EXPECT_FALSE(popover.intersects(tray)) << popover.x() << "," << popover.y();
    EXPECT_TRUE(QRect(QPoint(0, 0), screen()).contains(popover)) << popover.x() << "," << popover.y();

    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << why(app, driver);
    const QString title = QStringLiteral("Updates come from your package manager");
    const QString body = QStringLiteral("Install new versions of Kelvara the way you installed it.");
    const qsizetype before = app.log().size();
    ASSERT_TRUE(driver.press(QStringLiteral("Check for Updates…"))) << why(app, driver);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: ") + title)) << app.log().toStdString();
    ASSERT_TRUE(runUntil([&] { return loggedPlace(app.log().mid(before), QStringLiteral("panel")).has_value(); },
                         std::chrono::seconds(20)))
        << app.log().toStdString();
    // The logged place is the window's; the card lies inside it, by its shadow's margins.
    const QRect card = loggedPlace(app.log().mid(before), QStringLiteral("panel"))->adjusted(12, 8, -12, -16);
    EXPECT_FALSE(card.intersects(popover)) << card.x() << "," << card.y() << " " << card.width() << "x" << card.height();
    EXPECT_FALSE(card.intersects(tray));
    EXPECT_TRUE(QRect(QPoint(0, 0), screen()).contains(card));

    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("a11y-small-screen-notice-beside-popover.png"))));

    // The notice goes by itself after 8 s, which a loaded machine may take to read it once: it is
    // asked for again until its texts were read and its Dismiss pressed while it showed.
    const QString button = QStringLiteral("push button: Dismiss");
    const QString text = QStringLiteral("label: ") + body;
    QStringList shown;
    bool pressed = false;
    for (int attempt = 1; attempt <= 5 && !pressed; ++attempt) {
        if (attempt > 1) {
            ASSERT_TRUE(driver.press(QStringLiteral("Check for Updates…"))) << why(app, driver);
            ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: ") + title, attempt)) << app.log().toStdString();
        }
        const bool read = runUntil([&] {
            shown = driver.contents(title);
            return shown.contains(button) && shown.contains(text);
        }, std::chrono::seconds(8));
        pressed = read && driver.press(QStringLiteral("Dismiss"), title, std::chrono::seconds(8));
    }
    ASSERT_TRUE(pressed) << shown.join(QStringLiteral(" | ")).toStdString() << "\n" << why(app, driver);
    EXPECT_TRUE(driver.windowGone(title)) << why(app, driver);
    // The popover under it is still open, on the tab it was on; the icon closes it.
    EXPECT_TRUE(driver.shows(QStringLiteral("Check for Updates…"))) << why(app, driver);
    ASSERT_TRUE(desktop->click(tray.center()));
    EXPECT_TRUE(app.waitFor(QStringLiteral("Popover hidden"))) << app.log().toStdString();
}
