/*
 * Tests the permissions section of the settings view model: the microphone, system-audio and
 * Accessibility rows, their badges, icons and explainers, their action buttons and what pressing
 * each action does. SectionsFixture supplies a fake audio probe and trust, a list of settings
 * panes that count as openable and a record of what was opened. Each test sets those up, calls
 * f.build() to construct the view model, reads rows from it and runs their action handlers. An
 * Open Settings action appears only when its pane is openable. The last test uses a real
 * accessibility bus on a private session bus.
 */
#include "SectionsFixture.h"

#include "core/common/TaskPool.h"
#include "platform/accessibility/AtSpiAccessibilityTrust.h"
#include "support/PrivateSessionBus.h"

#include <QFile>

#include <QThreadPool>

#include <gtest/gtest.h>

using namespace kelvara;
using Mic = MicrophoneAuthorization;
using Access = DictationAccessibilityPermissionStatus;

namespace {

// Title of the action that opens a settings pane.
const QString kOpen = QStringLiteral("Open Settings");

class PermissionsSectionTest : public ::testing::Test {
protected:
    PermissionsSectionModel& model() { return f.permissions(); }
    // Runs the handler of the first action with this title. A missing title is recorded as a test
    // failure and nothing runs.
    void press(const PermissionRow& row, const QString& title)
    {
        for (const auto& action : row.actions) {
            if (action.title == title) {
                action.handler();
                return;
            }
        }
        ADD_FAILURE() << "no action " << title.toStdString() << " in " << row.name.toStdString();
    }
    // Lists the microphone, system-audio and Accessibility panes as openable; without this the
    // Open Settings actions are left out.
    void allPanesExist()
    {
        f.openable = {PermissionManager::microphoneSettingsURL, PermissionManager::systemAudioSettingsURL,
                      f.accessibility.settingsDeepLinkPath()};
    }
    test::SectionsFixture f;
};

} // namespace

TEST_F(PermissionsSectionTest, MicrophoneRowByStatus)
{
    struct Case {
        Mic status;
        bool granted;
        const char* badge;
        QStringList actions;
    };
    const Case cases[] = {
        {Mic::notDetermined, false, "Not set", {QStringLiteral("Request Access")}},
        {Mic::restricted, false, "Restricted", {kOpen}},
        {Mic::denied, false, "Denied", {kOpen}},
        {Mic::authorized, true, "Denied", {}},
    };
    // Every pane exists, so restricted and denied offer Open Settings, notDetermined offers
    // Request Access and authorized offers nothing.
    allPanesExist();
    for (const Case& c : cases) {
        f.audioProbe.setMicrophoneStatus(c.status);
        // The view model is rebuilt for each case so it reads the new status; name, icons and
        // explainer stay the same whatever the status.
        f.build();
        const PermissionRow row = model().microphoneRow();
        EXPECT_EQ(row.granted, c.granted) << c.badge;
        EXPECT_EQ(row.statusText, QString::fromUtf8(c.badge));
        EXPECT_EQ(row.actionTitles(), c.actions) << c.badge;
        // renderState depends only on the granted flag.
        EXPECT_EQ(PermissionRow::renderState(row.granted), c.granted ? PermissionRow::Layout::granted : PermissionRow::Layout::notGranted);
        EXPECT_EQ(row.name, QStringLiteral("Mic"));
        EXPECT_EQ(row.icon, QStringLiteral("mic.fill"));
        EXPECT_EQ(row.deniedIcon, QStringLiteral("mic.slash"));
        EXPECT_EQ(row.explainer, QStringLiteral("Needed to capture your voice in meeting recordings and Speak."));
    }
}

TEST_F(PermissionsSectionTest, AMicrophoneRequestUpdatesTheRowWithTheAnswer)
{
    for (const bool grant : {true, false}) {
        f.audioProbe.setMicrophoneStatus(Mic::notDetermined);
        f.audioProbe.setRequestAnswer(grant);
        f.build();
        press(model().microphoneRow(), QStringLiteral("Request Access"));
        // The request answers asynchronously, so the test waits until the view's micStatus leaves
        // notDetermined before reading the row.
        ASSERT_TRUE(test::runUntil([&] { return f.view->micStatus() != Mic::notDetermined; }));
        const PermissionRow row = model().microphoneRow();
        if (grant) {
            EXPECT_TRUE(row.granted);
            EXPECT_EQ(row.grantedText(), QStringLiteral("Mic ✓"));
        } else {
            EXPECT_EQ(row.statusText, QStringLiteral("Denied"));
            // allPanesExist was not called in this test, so a denied microphone gets no Open
            // Settings action.
            EXPECT_EQ(row.actionTitles(), QStringList{}) << "no settings pane exists here";
        }
    }
}

TEST_F(PermissionsSectionTest, AccessibilityBadgeByStatus)
{
    const std::pair<Access, const char*> badges[] = {
        {Access::unknown, "Unknown"}, {Access::notDetermined, "Not set"}, {Access::granted, "Granted"},
        {Access::denied, "Denied"},   {Access::revoked, "Off"},       {Access::restricted, "Restricted"},
    };
    // Each Accessibility status has its own badge; revoked reads "Off".
    for (const auto& [status, text] : badges)
        EXPECT_EQ(PermissionsSectionModel::accessibilityBadgeText(status), QString::fromUtf8(text));
}

TEST_F(PermissionsSectionTest, AccessibilityRequestAndRefreshFollowTheTrust)
{
    allPanesExist();
    // The fake trust starts untrusted, so the row reads Off with all three actions.
    f.build();
    PermissionRow row = model().accessibilityRow();
    EXPECT_FALSE(row.granted);
    EXPECT_EQ(row.statusText, QStringLiteral("Off"));
    EXPECT_EQ(row.actionTitles(), (QStringList{QStringLiteral("Request Access"), kOpen, QStringLiteral("Refresh")}));

    // The fake declines by default: one request is counted and the badge stays Off.
    press(row, QStringLiteral("Request Access")); // declined
    EXPECT_EQ(f.trust.requests, 1);
    EXPECT_EQ(model().accessibilityRow().statusText, QStringLiteral("Off"));

    // Open Settings goes through the Accessibility service's opener, which records the service's
    // default settings URL.
    press(row, kOpen);
    EXPECT_EQ(f.opened, QStringList{DictationPermissionContract::defaultAccessibilitySettingsURL().toString()});

    f.trust.trusted = true; // switched on in the desktop's settings
    // Refresh re-reads trust, so the row becomes granted only after the fake reports trusted.
    press(row, QStringLiteral("Refresh"));
    row = model().accessibilityRow();
    EXPECT_TRUE(row.granted);
    EXPECT_EQ(row.grantedText(), QStringLiteral("Accessibility ✓"));

    f.trust.trusted = false;
    // With the fake set to grant requests, pressing Request Access alone turns the view's status
    // to granted.
    f.trust.requestGrants = true;
    model().refreshAccessibility();
    press(model().accessibilityRow(), QStringLiteral("Request Access"));
    EXPECT_EQ(f.view->dictationAccessibilityStatus(), Access::granted);
}

TEST_F(PermissionsSectionTest, AnActionWhoseSettingsPaneIsMissingIsLeftOut)
{
    f.audioProbe.setMicrophoneStatus(Mic::denied);
    f.audioProbe.setSystemAudioAuthorized(false);
    f.build();
    // App activation starts the system-audio check; the test waits until it has reported not
    // authorized.
    f.view->onAppActivated();
    ASSERT_TRUE(test::runUntil([&] { return !f.view->sysAudioAuth(); }));
    EXPECT_EQ(model().microphoneRow().actionTitles(), QStringList{});
    EXPECT_EQ(model().systemAudioRow().actionTitles(), QStringList{});
    // Accessibility keeps Request Access and Refresh, and only its Open Settings is dropped.
    EXPECT_EQ(model().accessibilityRow().actionTitles(), (QStringList{QStringLiteral("Request Access"), QStringLiteral("Refresh")}));

    // The rows are read again after the panes are listed and now offer Open Settings, so a row
    // reflects the openable list at the time it is read.
    allPanesExist();
    press(model().microphoneRow(), kOpen);
    press(model().systemAudioRow(), kOpen);
    EXPECT_EQ(f.opened, (QStringList{PermissionManager::microphoneSettingsURL, PermissionManager::systemAudioSettingsURL}));
}

TEST_F(PermissionsSectionTest, SystemAudioReadsGrantedUntilTheFirstCheckAnswers)
{
    f.audioProbe.setSystemAudioAuthorized(false);
    // Probes are held, so the first check stays unanswered.
    f.audioProbe.holdProbes(true);
    f.build();
    f.view->onAppActivated();
    ASSERT_TRUE(test::runUntil([&] { return f.audioProbe.probeCalls() == 1; }));
    test::processEvents();
    // Until that check answers, system audio reads as granted.
    EXPECT_TRUE(f.view->sysAudioAuth());
    EXPECT_TRUE(model().systemAudioRow().granted);

    f.audioProbe.releaseProbes();
    ASSERT_TRUE(test::runUntil([&] { return !f.view->sysAudioAuth(); }));
    const PermissionRow row = model().systemAudioRow();
    EXPECT_EQ(row.statusText, QStringLiteral("Not granted"));
    EXPECT_EQ(row.name, QStringLiteral("System Audio"));
    EXPECT_EQ(row.deniedIcon, QStringLiteral("speaker.slash"));
    // There is no screen-recording switch to send the user to here: the explainer says what it needs.
    EXPECT_FALSE(row.explainer.contains(QStringLiteral("Screen"))) << row.explainer.toStdString();
    EXPECT_TRUE(row.explainer.contains(QStringLiteral("sound server"))) << row.explainer.toStdString();

    // A check that answers after the section is gone changes nothing.
    f.audioProbe.holdProbes(true);
    f.view->onAppActivated();
    ASSERT_TRUE(test::runUntil([&] { return f.audioProbe.probeCalls() == 2; }));
    f.view.reset();
    f.audioProbe.releaseProbes();
    // Waiting for the pool lets the check finish, and processEvents delivers anything it queued;
    // neither may touch the destroyed view model.
    taskPool().waitForDone();
    test::processEvents();
}

TEST(PermissionsOnAccessibilityBus, RevokedBecomesGrantedAfterRequestAccessAndRefresh)
{
    const bool haveLauncher = QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"));
    test::PrivateSessionBus bus;
    // The test needs the accessibility bus launcher and a private session bus. If either is
    // missing it fails in CI and is skipped elsewhere.
    if (!haveLauncher || !bus.start()) {
        const std::string why = haveLauncher ? bus.error.toStdString() : "at-spi2-core is not installed";
        if (test::inCI())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    // The request's choice is saved in the desktop settings of this test's HOME only.
    ASSERT_TRUE(qEnvironmentVariable("HOME").startsWith(test::sandboxDir()));
    AtSpiAccessibilityTrust trust(bus.address);
    // A service over the real bus replaces the fixture's fake trust. Its settings opener does
    // nothing, and no pane is openable, so the row offers no Open Settings.
    AccessibilityPermissionService service(DictationPermissionContract::defaultAccessibilitySettingsURL(),
                                           [&] { return trust.isProcessTrusted(); }, [&] { return trust.requestTrust(); },
                                           [](const QUrl&) {});
    test::SectionsFixture f;
    SettingsServices services = f.services();
    services.accessibilityStatus = [&] { return service.currentStatus(); };
    services.requestAccessibility = [&] { return service.requestPermission(); };
    SettingsViewModel view(services);
    PermissionsSectionModel& model = view.permissions();

    PermissionRow row = model.accessibilityRow();
    EXPECT_EQ(row.statusText, QStringLiteral("Off"));
    ASSERT_EQ(row.actionTitles(), (QStringList{QStringLiteral("Request Access"), QStringLiteral("Refresh")}));
    // actions[0] is Request Access. Refresh is taken from a freshly read row, whose last action it
    // is.
    row.actions[0].handler();
    model.accessibilityRow().actions.back().handler(); // Refresh
    row = model.accessibilityRow();
    EXPECT_TRUE(row.granted);
    EXPECT_EQ(row.grantedText(), QStringLiteral("Accessibility ✓"));
}
