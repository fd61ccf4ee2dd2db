#include "AccessibleDriver.h"
#include "KelvaraProcess.h"
#include "LiveAudio.h"
#include "StandInZoom.h"
#include "TrayDesktop.h"

#include "support/TestSupport.h"

#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <optional>

using namespace kelvara;
using namespace kelvara::test;

namespace {

QString artifact(const QString& name) { return artifactPath(QStringLiteral(KELVARA_E2E_ARTIFACTS), name); }

const QString updatesTitle = QStringLiteral("Updates come from your package manager");
const QString speakTitle = QStringLiteral("Speak needs Accessibility access");

// The last place the notice panels logged for their window in log.
std::optional<QRect> lastPanelPlace(const QString& log)
{
    static const QRegularExpression pattern(QStringLiteral("panel at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)"));
    std::optional<QRect> place;
    for (auto it = pattern.globalMatch(log); it.hasNext();) {
        const auto m = it.next();
        place = QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
    }
    return place;
}

std::string text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// A desktop as many users have it: openbox puts each window in a frame of its own and places the
// frame, trayer holds the tray icon, and the accessibility bus runs. Speak is on without
// accessibility access, so `kelvara --speak` is refused with a notice whose "Open Settings" runs a
// stand-in settings program that notes which page it was asked for.
struct UnderOpenbox : ::testing::Test {
    LiveServer server = liveServer();
    std::unique_ptr<TrayDesktop> desktop;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::optional<StandInSettingsProgram> settingsProgram;

    void SetUp() override
    {
        KELVARA_REQUIRE_LIVE_SERVER(server);
        desktop = std::make_unique<TrayDesktop>(false);
        if (desktop->error().isEmpty())
            desktop->startWindowManager() && desktop->startTrayHost() && desktop->startAccessibilityBus();
        KELVARA_REQUIRE_STARTED(desktop->error().isEmpty(), desktop->error());
        const QString home = makeTempDir(QStringLiteral("home"));
        env = withHome(env, home);
        QSettings settings(home + QStringLiteral("/config/Kelvara/Kelvara.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("onboarding.completed"), true);
        settings.setValue(QStringLiteral("kelvara.dictation.enabled"), true);
        settings.sync();
        // Qt shows the program's windows on the accessibility bus while the bus's switch, which
        // Speak asks for, stays off.
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));

        settingsProgram.emplace(env);
        ASSERT_TRUE(settingsProgram->ready());

        // The driver's accessibility library reaches the bus through this process's environment.
        qputenv("DISPLAY", desktop->display().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress().toUtf8());
    }

    // The notice titled title that came after the first `since` characters of the log: where the
    // X server has its window, once Kelvara's own account of its place (its log, its accessible
    // extents) agrees with it. Empty, with a failure, when they never agree.
    QRect drawnWhereKelvaraSays(Kelvara& app, const AccessibleDriver& driver, const QString& title, qsizetype since)
    {
        QRect drawn;
        std::optional<QRect> logged;
        const bool agreed = runUntil([&] {
            logged = lastPanelPlace(app.log().mid(since));
            // The last place it showed at, for the message when it has gone by itself since.
            const QRect now = desktop->windowPlace(QLatin1Char('^') + title + QLatin1Char('$'));
            if (!now.isEmpty())
                drawn = now;
            return logged && !now.isEmpty() && *logged == now;
        }, std::chrono::seconds(20));
        EXPECT_TRUE(agreed) << title.toStdString() << ": drawn at " << text(drawn) << ", Kelvara says "
                            << (logged ? text(*logged) : std::string("nothing")) << "\n" << app.log().toStdString();
        if (!agreed)
            return {};
        std::optional<QRect> read;
        const bool readRight = runUntil([&] {
            read = driver.placeOnScreen(title, title, std::chrono::seconds(2));
            return read == drawn;
        }, std::chrono::seconds(20));
        EXPECT_TRUE(readRight) << title.toStdString() << ": drawn at " << text(drawn) << ", accessible extents "
                               << (read ? text(*read) : std::string("none"));
        return readRight ? drawn : QRect();
    }
};

} // namespace

// With the popover open and the call offer beside it, notices come one in the place of another,
// each a new window that openbox frames and places: pointer presses and a screen reader go by
// where Kelvara believes each is, which must be where it is drawn. The last one, of another size
// and place, acts at the first click on its button, and the popover under it stays open.
TEST_F(UnderOpenbox, ANoticeThatReplacesAnotherIsWhereItIsDrawnAndItsButtonActsAtTheFirstClick)
{
    Kelvara app(*desktop, env);
    ASSERT_TRUE(app.waitFor(QStringLiteral("Tray icon shown"))) << app.log().toStdString();
    // A call that starts before the sound server is followed would go unnoticed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("Following microphone use on the sound server"))) << app.log().toStdString();
    QRect tray;
    ASSERT_TRUE(runUntil([&] { return !(tray = desktop->trayRect()).isEmpty(); }, std::chrono::seconds(20))) << "no tray icon";
    ASSERT_TRUE(desktop->click(tray.center()));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Popover shown"))) << app.log().toStdString();
    AccessibleDriver driver(app.process().processId());

    qsizetype since = app.log().size();
    StandInZoom zoom(desktop->environment(env));
    ASSERT_TRUE(zoom.inCall()) << "the stand-in Zoom did not start recording";
    ASSERT_TRUE(app.waitFor(QStringLiteral("Offering to record: Zoom"))) << app.log().toStdString();
    ASSERT_FALSE(app.waitForControl(QStringLiteral("Copy Consent Notice & Start"), since).isEmpty()) << app.log().toStdString();

    // Each window openbox maps anew is a new chance for Qt to take its frame's first corner for
    // its place: a few of one size, each taking the place of the one before.
    ASSERT_TRUE(driver.press(QStringLiteral("Settings"))) << app.log().toStdString();
    QRect previous;
    for (int shown = 1; shown <= 3; ++shown) {
        since = app.log().size();
        ASSERT_TRUE(driver.press(QStringLiteral("Check for Updates…"))) << app.log().toStdString();
        ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: ") + updatesTitle, shown)) << app.log().toStdString();
        previous = drawnWhereKelvaraSays(app, driver, updatesTitle, since);
        ASSERT_FALSE(previous.isEmpty());
    }

    since = app.log().size();
    QProcess speak;
    speak.setProcessEnvironment(desktop->environment(env));
    speak.start(QStringLiteral(KELVARA_BINARY), {QStringLiteral("--speak")});
    ASSERT_TRUE(runUntil([&] { return speak.state() == QProcess::NotRunning; }));
    ASSERT_TRUE(app.waitFor(QStringLiteral("Notice: ") + speakTitle)) << app.log().toStdString();
    const QRect notice = drawnWhereKelvaraSays(app, driver, speakTitle, since);
    ASSERT_FALSE(notice.isEmpty());
    EXPECT_NE(notice.size(), previous.size());
    EXPECT_NE(notice.topLeft(), previous.topLeft());
    // Where the panel logged the button, the panel's logged place being where it is drawn.
    const QRect button = app.control(QStringLiteral("Open Settings"), since);
    ASSERT_TRUE(notice.contains(button)) << text(button) << " outside " << text(notice);
    EXPECT_EQ(driver.placeOnScreen(QStringLiteral("Open Settings"), speakTitle).value_or(QRect()), button);
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("openbox-notice-over-offer-and-popover.png"))));

    ASSERT_TRUE(desktop->click(button.center()));
    EXPECT_EQ(settingsProgram->waitForPage(), "universal-access") << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Popover hidden"))) << app.log().toStdString();
    app.settle();
    EXPECT_TRUE(desktop->screenshot(artifact(QStringLiteral("openbox-notice-clicked-over-offer-and-popover.png"))));
}
