#include "AccessibleDriver.h"
#include "KelvaraProcess.h"
#include "TrayDesktop.h"

#include "core/dictation/DictationSettingsStore.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSettings>
#include <gtest/gtest.h>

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

    void SetUp() override
    {
        desktop = std::make_unique<TrayDesktop>();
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
};

} // namespace

// A screen reader finds the popup's controls by name and works them with their own actions; a
// check box or segment worked that way changes the stored setting, not just the box.
TEST_F(TrayPopoverOnTheAccessibilityBus, ThePopoversControlsAreFoundByNameAndTheirActionsChangeTheSettings)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());
    QRect tray;
    ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20))) << "no tray icon";
    ASSERT_TRUE(desktop->click(tray.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();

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
