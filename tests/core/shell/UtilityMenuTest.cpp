/*
 * Tests the utility menu's actions, the checks that guard deleting the data folder, the update
 * check, the mapping of settings links to desktop panels, and the notices for a refused Speak
 * press. The fixture hands UtilityMenuActions one callback per step, and each callback appends its
 * name to a shared journal, so a test can assert both which steps ran and in what order. The alert
 * answers the uninstall question with a preset value and writes to the same journal. The database
 * and log callbacks also check whether their files still exist, which shows whether they ran
 * before or after deletion. Notices are read back from a NotificationPanel driven by a
 * ManualClock, so auto-dismissal can be stepped to the millisecond.
 */
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/SettingsLinks.h"
#include "core/notices/NotificationPanel.h"
#include "core/common/DesktopSettingsPanels.h"
#include "core/shell/UpdateService.h"
#include "core/shell/UtilityMenuActions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using namespace kelvara;

namespace {

// Each call appends its own name to the journal, and confirmUninstall returns the answer field. A
// test chooses the user's reply by setting answer, and it starts as false, the declining reply.
class ScriptedAlert : public UninstallAlert {
public:
    explicit ScriptedAlert(QStringList& journal) : journal_(journal) {}
    bool confirmUninstall() override
    {
        journal_ << QStringLiteral("alert");
        return answer;
    }
    void showDataDeleted() override { journal_ << QStringLiteral("dataDeleted"); }
    bool answer = false;

private:
    // Held by reference, so the journal must outlive the alert. In the fixture, journal is
    // declared before alert and is therefore built first.
    QStringList& journal_;
};

// Creates any missing parent folders, then a one-byte file. An ASSERT failure here returns only
// from this helper, not from the calling test.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// Members are initialised in declaration order, and that order is needed. The paths exist before
// defaults and actions use them, journal exists before alert, and actions comes last because
// steps() captures this and reads dataFolder and logFolder.
struct UtilityMenuFixture : ::testing::Test {
    ManualClock clock;
    QString base = test::makeTempDir(QStringLiteral("menu"));
    QString dataFolder = base + QStringLiteral("/share/Kelvara");
    QString logFolder = base + QStringLiteral("/state/Kelvara");
    QString cacheFolder = base + QStringLiteral("/cache/Kelvara");
    QString settingsFile = base + QStringLiteral("/config/Kelvara/Kelvara.conf");
    DefaultsStore defaults{settingsFile};
    AppEvents events;
    NotificationPanel panel{clock};
    QStringList journal;
    ScriptedAlert alert{journal};
    // Only resetCapture sets this to false, so it shows whether the uninstall really reset
    // capture.
    bool recording = true;

    UtilityMenuActions::Steps steps()
    {
        // Each call returns a callback that journals the given name. Every name passed is a string
        // literal, so the captured pointer outlives the callback.
        const auto step = [this](const char* name) { return [this, name] { journal << QLatin1String(name); }; };
        UtilityMenuActions::Steps s;
        s.clearStaleWindowState = step("clearStaleWindowState");
        s.closeOnboardingWindows = step("closeOnboardingWindows");
        s.checkForUpdates = step("checkForUpdates");
        s.reportIssue = step("reportIssue");
        s.quit = step("quit");
        s.resetCapture = [this] {
            journal << QStringLiteral("resetCapture");
            recording = false;
        };
        s.stopCallDetection = step("stopCallDetection");
        s.stopProcessWatcher = step("stopProcessWatcher");
        s.stopDictation = step("stopDictation");
        // Journals "(too late)" if kelvara.db is already gone. The expected journal therefore
        // proves the database closes before the data folder is deleted.
        s.closeDatabase = [this] {
            // The data is still there when the database closes.
            journal << (QFileInfo::exists(dataFolder + QStringLiteral("/kelvara.db")) ? QStringLiteral("closeDatabase")
                                                                                       : QStringLiteral("closeDatabase(too late)"));
        };
        // The log check works the same way, proving the log is closed before its folder is
        // removed.
        s.closeLog = [this] {
            journal << (QFileInfo::exists(logFolder) ? QStringLiteral("closeLog") : QStringLiteral("closeLog(too late)"));
        };
        return s;
    }
    // Besides the data folder, the actions get the home path, which the uninstall guard compares
    // against, and a list of extra folders (log and cache) that are also deleted.
    UtilityMenuActions actions{defaults, events, panel, alert, steps(), dataFolder, QDir::homePath(), {logFolder, cacheFolder}};
};

TEST_F(UtilityMenuFixture, UninstallAnswerOtherThanUninstallChangesNothing)
{
    touch(dataFolder + QStringLiteral("/kelvara.db"));
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    // A false answer covers every way the alert can end without choosing to uninstall.
    alert.answer = false; // "Cancel", Escape or the window closed
    actions.uninstall();
    EXPECT_EQ(journal, QStringList{"alert"});
    EXPECT_TRUE(recording);
    EXPECT_TRUE(QFileInfo::exists(dataFolder + QStringLiteral("/kelvara.db")));
    EXPECT_TRUE(defaults.boolValue(QStringLiteral("onboarding.completed")));
}

TEST_F(UtilityMenuFixture, UninstallWhileRecordingStopsEverythingBeforeDeleting)
{
    touch(dataFolder + QStringLiteral("/kelvara.db"));
    touch(dataFolder + QStringLiteral("/audio/A/chunk_0000.wav"));
    touch(logFolder + QStringLiteral("/kelvara.log"));
    touch(cacheFolder + QStringLiteral("/kelvara-diagnostics.txt"));
    const QString exportFolder = test::makeTempDir(QStringLiteral("exports"));
    touch(exportFolder + QStringLiteral("/Meeting.md"));
    // A link inside the data folder to a bound folder: the link goes, the folder stays.
    ASSERT_TRUE(QFile::link(exportFolder, dataFolder + QStringLiteral("/bound")));
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    defaults.setString(QStringLiteral("kelvara.lastProjectId"), QStringLiteral("x"));
    defaults.sync();
    ASSERT_TRUE(QFileInfo::exists(settingsFile));

    alert.answer = true;
    actions.uninstall();
    // The expected order is: capture reset first, then the detection and dictation services
    // stopped, then the database and log closed while their files still exist, then the deletion
    // notice, and quit last.
    EXPECT_EQ(journal, (QStringList{"alert", "resetCapture", "stopCallDetection", "stopProcessWatcher", "stopDictation",
                                    "closeDatabase", "closeLog", "dataDeleted", "quit"}));
    EXPECT_FALSE(recording);
    EXPECT_FALSE(QFileInfo::exists(dataFolder));
    EXPECT_FALSE(QFileInfo::exists(logFolder)) << "the log holds titles and paths";
    EXPECT_FALSE(QFileInfo::exists(cacheFolder));
    EXPECT_TRUE(QFileInfo::exists(exportFolder + QStringLiteral("/Meeting.md")));
    // All settings keys are cleared as well as the files.
    EXPECT_TRUE(defaults.allKeys().isEmpty());
    // No empty settings file is left behind, nor the folder that held only it; a write during the
    // quit that follows does not bring the file back.
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    // A write plus sync after the uninstall must not recreate the settings file. The config parent
    // folder stays, and only the Kelvara folder, which held nothing but that file, goes.
    defaults.sync();
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/config/Kelvara")));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/config")));
}

// A settings folder that holds something else of the user's keeps it, and only the file goes.
TEST_F(UtilityMenuFixture, UninstallLeavesASettingsFolderThatHoldsOtherFiles)
{
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    defaults.sync();
    touch(base + QStringLiteral("/config/Kelvara/notes.txt"));
    alert.answer = true;
    actions.uninstall();
    EXPECT_FALSE(QFileInfo::exists(settingsFile));
    // Because notes.txt is in the folder, only the settings file is removed and the folder stays.
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/config/Kelvara/notes.txt")));
}

// The table covers many refused paths: empty or blank, root, the home folder with or without a
// trailing slash, a path containing "..", a relative name, the wrong letter case, and a subfolder
// of the data folder. Only an absolute path whose last component is exactly "Kelvara" is allowed,
// with or without a trailing slash.
TEST(UninstallGuard, RefusesEverythingButAFolderNamedKelvara)
{
    const QString home = QDir::homePath();
    const struct {
        QString path;
        bool allowed;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("  "), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("//"), false},
        {home, false},
        {home + QStringLiteral("/"), false},
        {home + QStringLiteral("/.local/share/x/.."), false},
        {QStringLiteral("Kelvara"), false},
        {home + QStringLiteral("/.local/share/kelvara"), false},
        {home + QStringLiteral("/.local/share/Kelvara/audio"), false},
        {home + QStringLiteral("/.local/share/Kelvara"), true},
        {home + QStringLiteral("/.local/share/Kelvara/"), true},
        {QStringLiteral("/srv/data/Kelvara"), true},
    };
    // refusal returns an optional reason, and an empty optional means the path is allowed.
    for (const auto& c : cases)
        EXPECT_EQ(!UninstallGuard::refusal(c.path, home).has_value(), c.allowed) << c.path.toStdString();
    // A home folder that is itself named Kelvara is still the home folder.
    EXPECT_TRUE(UninstallGuard::refusal(QStringLiteral("/home/Kelvara"), QStringLiteral("/home/Kelvara")));
}

// When the data folder is a symlink, deleteDataFolder removes only the link and returns true. The
// second call is refused because the link's target is not named Kelvara, so it returns false and
// leaves the file in place.
TEST(UninstallGuard, ALinkedDataFolderLosesTheLinkNotItsTarget)
{
    const QString base = test::makeTempDir(QStringLiteral("linked"));
    touch(base + QStringLiteral("/elsewhere/kelvara.db"));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/elsewhere"), base + QStringLiteral("/Kelvara")));
    EXPECT_TRUE(UninstallGuard::deleteDataFolder(base + QStringLiteral("/Kelvara"), QDir::homePath()));
    EXPECT_FALSE(QFileInfo(base + QStringLiteral("/Kelvara")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/elsewhere/kelvara.db")));
    EXPECT_FALSE(UninstallGuard::deleteDataFolder(base + QStringLiteral("/elsewhere"), QDir::homePath()));
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/elsewhere/kelvara.db")));
}

// A folder bind-mounted inside the data folder shares its device number; only its mount tells it
// apart. Needs root for the mount (CI runs as root).
TEST(UninstallGuard, AFolderMountedInsideIsLeftAsItStands)
{
    const QString base = test::makeTempDir(QStringLiteral("mounted"));
    const QString data = base + QStringLiteral("/Kelvara");
    touch(base + QStringLiteral("/outside/keep.txt"));
    touch(data + QStringLiteral("/kelvara.db"));
    touch(data + QStringLiteral("/audio/A/chunk_0000.wav"));
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/audio/m")));
    const QByteArray target = QFile::encodeName(data + QStringLiteral("/audio/m"));
    // The && short-circuits, so the mount is attempted only when running as root.
    const bool mounted = ::geteuid() == 0
        && ::mount(QFile::encodeName(base + QStringLiteral("/outside")).constData(), target.constData(), nullptr, MS_BIND,
                   nullptr) == 0;
    KELVARA_REQUIRE_STARTED(mounted, QStringLiteral("a bind mount needs root"));

    // Both results are read while the bind mount is still in place; after the detach, keep.txt
    // would no longer appear under audio/m.
    const bool deleted = UninstallGuard::deleteDataFolder(data, QDir::homePath());
    const bool keptThroughTheMount = QFileInfo::exists(data + QStringLiteral("/audio/m/keep.txt"));
    ::umount2(target.constData(), MNT_DETACH);
    // False here means the mount point had to remain, yet the database file and the other audio
    // were still deleted.
    EXPECT_FALSE(deleted) << "the mount point stays, so not everything went";
    EXPECT_TRUE(keptThroughTheMount);
    EXPECT_TRUE(QFileInfo::exists(base + QStringLiteral("/outside/keep.txt")));
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/kelvara.db")));
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/audio/A")));
}

TEST_F(UtilityMenuFixture, RedoSetupAndResetLayout)
{
    defaults.setBool(QStringLiteral("onboarding.completed"), true);
    int requests = 0;
    QObject::connect(&events, &AppEvents::showOnboarding, [&] {
        ++requests;
        journal << QStringLiteral("showOnboarding");
    });
    // redoSetup closes any onboarding windows before it emits showOnboarding, as the journal order
    // shows.
    actions.redoSetup();
    EXPECT_EQ(journal, (QStringList{"closeOnboardingWindows", "showOnboarding"}));
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("onboarding.completed"), true));
    EXPECT_TRUE(defaults.contains(QStringLiteral("onboarding.completed")));

    journal.clear();
    actions.resetLayout();
    test::processEvents();
    EXPECT_EQ(journal, QStringList{"clearStaleWindowState"});
    ASSERT_TRUE(panel.current());
    EXPECT_EQ(panel.current()->icon, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(panel.current()->iconColor, NoticeColor::systemGreen);
    EXPECT_EQ(panel.current()->title, QStringLiteral("Layout reset"));
    EXPECT_EQ(panel.current()->body, QStringLiteral("Window position cleared. Click the tray icon to reopen."));
    EXPECT_FALSE(panel.current()->hasPrimaryButton());
    // The layout notice dismisses itself after 8000 ms: it is still shown at 7999 ms and gone
    // after one more.
    clock.advance(7999);
    EXPECT_TRUE(panel.current());
    clock.advance(1);
    EXPECT_FALSE(panel.current());
}

// checkForUpdates does nothing until startUpdater has run. After that it shows an 8-second notice
// pointing to the package manager.
TEST(UpdateService, ChecksOnlyAfterTheUpdaterStarted)
{
    ManualClock clock;
    NotificationPanel panel(clock);
    UpdateService updates(panel);
    EXPECT_FALSE(updates.canCheckForUpdates());
    updates.checkForUpdates();
    test::processEvents();
    EXPECT_FALSE(panel.current());

    updates.startUpdater();
    EXPECT_TRUE(updates.canCheckForUpdates());
    updates.checkForUpdates();
    test::processEvents();
    ASSERT_TRUE(panel.current());
    EXPECT_EQ(panel.current()->icon, QStringLiteral("arrow.down.circle"));
    EXPECT_EQ(panel.current()->title, QStringLiteral("Updates come from your package manager"));
    EXPECT_EQ(panel.current()->body, QStringLiteral("Install new versions of Kelvara the way you installed it."));
    EXPECT_EQ(panel.current()->autoDismissSeconds, 8.0);
}

TEST(SettingsPanels, EachLinkFindsThePanelOfTheRunningDesktop)
{
    // Builds a program lookup: a name in the list resolves to /usr/bin/<name>, and any other name
    // resolves to an empty string, meaning not installed.
    const auto installed = [](QStringList programs) {
        return [programs](const QString& name) { return programs.contains(name) ? QStringLiteral("/usr/bin/") + name : QString(); };
    };
    const QString prefix = QStringLiteral("x-apple.systempreferences:com.apple.preference.");
    const QString mic = prefix + QStringLiteral("security?Privacy_Microphone");
    const QString screen = prefix + QStringLiteral("security?Privacy_ScreenCapture");
    const QString access = prefix + QStringLiteral("security?Privacy_Accessibility");
    const QString notices = prefix + QStringLiteral("notifications?id=");
    const QString automation = prefix + QStringLiteral("security?Privacy_Automation");
    const QString siri = QStringLiteral("x-apple.systempreferences:com.apple.Siri-Settings.extension");
    const QStringList all{"gnome-control-center", "systemsettings", "pavucontrol"};
    const struct {
        QString link;
        QString desktop;
        QStringList programs;
        std::optional<QStringList> command;
    } cases[] = {
        {mic, "GNOME", all, QStringList{"/usr/bin/gnome-control-center", "sound"}},
        {screen, "ubuntu:GNOME", all, QStringList{"/usr/bin/gnome-control-center", "sound"}},
        {mic, "KDE", all, QStringList{"/usr/bin/systemsettings", "kcm_pulseaudio"}},
        {mic, "XFCE", {"pavucontrol"}, QStringList{"/usr/bin/pavucontrol"}},
        {mic, "KDE", {"pavucontrol"}, QStringList{"/usr/bin/pavucontrol"}},
        {access, "GNOME", all, QStringList{"/usr/bin/gnome-control-center", "universal-access"}},
        {access, "KDE", all, QStringList{"/usr/bin/systemsettings", "kcm_access"}},
        {access, "XFCE", {"pavucontrol"}, std::nullopt},
        {notices, "KDE", all, QStringList{"/usr/bin/systemsettings", "kcm_notifications"}},
        {notices, "GNOME", all, QStringList{"/usr/bin/gnome-control-center", "notifications"}},
        {automation, "GNOME", all, std::nullopt},
        {siri, "KDE", all, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopSettingsPanels::commandFor(c.link, installed(c.programs), c.desktop), c.command)
            << c.link.toStdString() << " on " << c.desktop.toStdString();

    // An https link can be opened, but the automation and Siri links, which have no desktop panel,
    // cannot.
    EXPECT_TRUE(SettingsLinks::canOpen(QStringLiteral("https://kelvara.test/")));
    EXPECT_FALSE(SettingsLinks::canOpen(automation));
    EXPECT_FALSE(SettingsLinks::canOpen(siri));
}

} // namespace

#include "core/dictation/DictationService.h"
#include "core/dictation/HotkeyManager.h"
#include "core/shell/DictationRefusalNotifier.h"

namespace {

TEST(DictationRefusalNotice, TableAndOncePerChange)
{
    ManualClock clock;
    NotificationPanel panel(clock);
    int opened = 0;
    DictationRefusalNotifier notifier(panel, [&] { ++opened; }, true);
    using R = DictationRefusalReason;

    // The reasons hotkeyUnavailable and disabled show no notice, so the shown count stays at 0.
    notifier.reasonChanged(R::hotkeyUnavailable);
    notifier.reasonChanged(R::disabled);
    test::processEvents();
    EXPECT_EQ(panel.shownCount(), 0);

    // The words a refused command prints.
    const auto duringRecording = DictationRefusalNotifier::noticeFor(R::meetingRecordingActive, [] {}, true);
    ASSERT_TRUE(duringRecording);
    EXPECT_EQ(duringRecording->icon, QStringLiteral("mic.slash.fill"));
    EXPECT_EQ(duringRecording->iconColor, NoticeColor::systemOrange);
    EXPECT_EQ(duringRecording->title, QStringLiteral("Speak isn't available"));
    EXPECT_EQ(duringRecording->body, QStringLiteral("Stop the meeting recording before using Speak."));
    EXPECT_FALSE(duringRecording->hasPrimaryButton());
    EXPECT_EQ(duringRecording->autoDismissSeconds, 5.0);

    notifier.reasonChanged(R::accessibilityPermissionMissing);
    test::processEvents();
    ASSERT_TRUE(panel.current());
    EXPECT_EQ(panel.current()->icon, QStringLiteral("exclamationmark.shield.fill"));
    EXPECT_EQ(panel.current()->title, QStringLiteral("Speak needs Accessibility access"));
    EXPECT_EQ(panel.current()->body, QStringLiteral("Turn on accessibility in your desktop's settings so Speak can insert your text."));
    EXPECT_EQ(panel.current()->primaryButton, QStringLiteral("Open Settings"));
    EXPECT_EQ(panel.current()->autoDismissSeconds, 8.0);
    // Pressing the button calls the open-settings callback exactly once and shows no further
    // notice.
    panel.pressPrimary();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(panel.shownCount(), 1);

    // The same reason again shows nothing new until it was cleared in between.
    notifier.reasonChanged(R::accessibilityPermissionMissing);
    test::processEvents();
    EXPECT_EQ(panel.shownCount(), 1);
    // Clearing the reason with nullopt lets the same reason show again, so the count goes from 1
    // to 2.
    notifier.reasonChanged(std::nullopt);
    notifier.reasonChanged(R::accessibilityPermissionMissing);
    test::processEvents();
    EXPECT_EQ(panel.shownCount(), 2);

    // Without a settings page to open, no button.
    const auto bare = DictationRefusalNotifier::noticeFor(R::accessibilityPermissionMissing, [] {}, false);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->hasPrimaryButton());
}

// A refused Speak press reaches the user by two roads: the press's own refusal handler and the
// change of the service's refusal reason. Each refusal is told once, by one of them.
TEST(DictationRefusalNotice, OneRefusalIsToldOnce)
{
    using E = DictationServiceError;
    // notices is the number of notices expected across both roads for one refusal.
    struct Case {
        const char* name;
        E error;
        int notices;
    };
    // A refusal because Speak is turned off is announced by neither road.
    const Case cases[] = {
        {"during a meeting recording", E::meetingRecordingActive(), 1},
        {"without accessibility", E::accessibilityPermissionMissing(), 1},
        {"sound server not answering", E::soundServerNotResponding(), 1},
        {"Speak turned off", E::disabled(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh clock, panel and notifier for each case keep the counts from carrying over
        // between cases.
        ManualClock clock;
        NotificationPanel panel(clock);
        DictationRefusalNotifier notifier(panel, [] {}, true);
        // As the application wires them: the service publishes its reason, the press hears its error.
        notifier.reasonChanged(DictationService::refusalReason(c.error));
        if (auto notice = HotkeyManager::dictationRefusalNotice(c.error))
            panel.show(std::move(*notice));
        test::processEvents();
        EXPECT_EQ(panel.shownCount(), c.notices);
    }
}

} // namespace
