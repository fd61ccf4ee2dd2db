/*
 * Tests for listing and choosing microphone inputs and for checking and requesting recording
 * permissions, using a fake device list, fake audio input, fake permission probe and a manual
 * clock. The InputDevices fixture gives each test a fresh defaults store in a temporary directory
 * and a seven-entry device list. MicrophoneManager reads that list and saves the chosen device's
 * uid in the store. The Permissions fixture wires a PermissionManager to the probe and clock. Its
 * teardown releases held probes and waits for the shared task pool, so background probes end
 * before the fixture is destroyed.
 */
#include "core/capture/MicrophoneManager.h"
#include "core/common/TaskPool.h"
#include "core/capture/PermissionManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/SettingsLinks.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "support/TestSupport.h"

#include <QThreadPool>
#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;
using namespace kelvara::test;

class InputDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_unique<DefaultsStore>(makeTempDir() + QStringLiteral("/d.conf"));
        // The listing test expects three entries to be dropped: entry 2, whose last field is zero,
        // and entries 4 and 5, which have system names. Entry 6 is kept even though its name
        // extends a dropped one, and entry 7, which has no name or uid, is kept too.
        list.setDevices({{1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1},
                         {2, QStringLiteral("Speakers"), QStringLiteral("speakers"), 0},
                         {3, QStringLiteral("Two-stream Array"), QStringLiteral("array"), 2},
                         {4, QStringLiteral("CADefaultDeviceAggregate-1234"), QStringLiteral("agg"), 2},
                         {5, QStringLiteral("Kelvara-SystemTap"), QStringLiteral("tap"), 2},
                         {6, QStringLiteral("Kelvara-SystemTap 2"), QStringLiteral("tap2"), 2},
                         {7, std::nullopt, std::nullopt, 1}});
    }

    FakeAudioDeviceList list;
    std::unique_ptr<DefaultsStore> defaults;
};

TEST_F(InputDevices, ListingKeepsInputsAppliesFallbacksAndSkipsSystemDevices)
{
    // A nameless device gets a fallback name and its id as uid, so id 7 becomes uid "7".
    const auto devices = MicrophoneManager::listInputDevices(list);
    std::vector<AudioInputDevice> expected = {
        {1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin")},
        {3, QStringLiteral("Two-stream Array"), QStringLiteral("array")},
        {6, QStringLiteral("Kelvara-SystemTap 2"), QStringLiteral("tap2")},
        {7, QStringLiteral("Unknown Device"), QStringLiteral("7")},
    };
    EXPECT_EQ(devices, expected);
}

TEST_F(InputDevices, TheChoiceIsStoredByUidAndForgottenWhenTheDeviceGoes)
{
    // With nothing saved and no system default set, the device in use is the first input, id 1.
    MicrophoneManager manager(list, *defaults);
    EXPECT_EQ(manager.effectiveDevice()->id, 1u);
    manager.setSelectedDeviceID(3);
    EXPECT_EQ(defaults->stringValue(MicrophoneManager::userDefaultsKey), QStringLiteral("array"));
    EXPECT_EQ(manager.effectiveDevice()->id, 3u);
    manager.setSelectedDeviceID(std::nullopt);
    EXPECT_FALSE(defaults->contains(MicrophoneManager::userDefaultsKey));

    manager.setSelectedDeviceID(3);
    int listed = 0;
    // The counter is connected only now, so it counts just the announcements that follow.
    QObject::connect(&manager, &MicrophoneManager::availableDevicesChanged, [&] { ++listed; });
    list.setDevices({{1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1}});
    list.emitChange();
    // Pending events are drained before checking, so the list change must have been handled by
    // then.
    processEvents();
    EXPECT_EQ(listed, 1);
    // Removing the chosen device clears the choice and also deletes its saved key.
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);
    EXPECT_FALSE(defaults->contains(MicrophoneManager::userDefaultsKey));
    // Plugged back in, it is not chosen again by itself.
    list.setDevices({{1, QStringLiteral("Built-in Microphone"), QStringLiteral("builtin"), 1},
                     {3, QStringLiteral("Two-stream Array"), QStringLiteral("array"), 2}});
    list.emitChange();
    processEvents();
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);
    // A refresh with nothing changed still announces.
    manager.refresh();
    // One announcement from each of the two list changes plus one from the refresh gives 3.
    EXPECT_EQ(listed, 3);
}

TEST_F(InputDevices, ASavedDeviceAbsentAtLaunchKeepsItsKey)
{
    // The saved uid matches no device at launch, so nothing is selected, yet the key is kept. A
    // later manager that sees device 9 with that uid restores it.
    defaults->setString(MicrophoneManager::userDefaultsKey, QStringLiteral("usb-headset"));
    {
        MicrophoneManager manager(list, *defaults);
        EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);
        EXPECT_EQ(defaults->stringValue(MicrophoneManager::userDefaultsKey), QStringLiteral("usb-headset"));
    }
    list.setDevices({{9, QStringLiteral("USB Headset"), QStringLiteral("usb-headset"), 1}});
    MicrophoneManager later(list, *defaults);
    EXPECT_EQ(later.selectedDeviceID(), 9u);
    EXPECT_EQ(later.selectedDevice()->name, QStringLiteral("USB Headset"));
}

// Without a choice the microphone records the system's default input and follows it when it
// changes: the device shown as in use is that one, whatever place the server lists it at, and a
// change of the default alone is announced, so that what shows it is redrawn.
TEST_F(InputDevices, TheDeviceInUseIsTheChoiceElseTheSystemDefaultAndFollowsIt)
{
    // systemDefault is what the fake list reports as the system default, chosen is the user's
    // selection, and inUse is the expected effective id.
    struct Case {
        const char* name;
        std::optional<AudioDeviceId> systemDefault, chosen;
        AudioDeviceId inUse;
    };
    // In "default is not an input", default 2 is the entry the listing drops, so the first input,
    // id 1, is used instead.
    const Case cases[] = {
        {"default listed after the first", 3, std::nullopt, 3},
        {"default first", 1, std::nullopt, 1},
        {"no default known", std::nullopt, std::nullopt, 1},
        {"default is not an input", 2, std::nullopt, 1},
        {"a choice wins over the default", 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.setDefaultDevice(c.systemDefault);
        MicrophoneManager manager(list, *defaults);
        manager.setSelectedDeviceID(c.chosen);
        ASSERT_TRUE(manager.effectiveDevice().has_value());
        EXPECT_EQ(manager.effectiveDevice()->id, c.inUse);
        // The defaults store is shared by every iteration, so the choice is cleared here to keep
        // it from carrying into the next case's manager.
        manager.setSelectedDeviceID(std::nullopt);
    }

    list.setDefaultDevice(1);
    MicrophoneManager manager(list, *defaults);
    int announced = 0;
    QObject::connect(&manager, &MicrophoneManager::availableDevicesChanged, [&] { ++announced; });
    // Only the default changes here, not the devices, and this alone must produce one
    // announcement.
    list.setDefaultDevice(3);
    list.emitChange();
    processEvents();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(manager.effectiveDevice()->name, QStringLiteral("Two-stream Array"));
}

TEST_F(InputDevices, AnEmptyListHasNoEffectiveDevice)
{
    // With no devices there is nothing to fall back to.
    list.setDevices({});
    MicrophoneManager manager(list, *defaults);
    EXPECT_EQ(manager.effectiveDevice(), std::nullopt);
}

TEST_F(InputDevices, ApplyingReportsTheEnginesAnswer)
{
    FakeAudioInput input;
    auto engine = input.makeEngine();
    EXPECT_TRUE(MicrophoneManager::applyInputDevice(3, *engine));
    // Device 3 has no status set and applies successfully. Setting a nonzero status for device 4
    // makes applyInputDevice return false.
    input.setDeviceStatus(4, -10851);
    EXPECT_FALSE(MicrophoneManager::applyInputDevice(4, *engine));
}

class Permissions : public ::testing::Test {
protected:
    // Held probes are released first; otherwise waiting for the pool could block on them forever.
    void TearDown() override
    {
        probe.releaseProbes();
        kelvara::taskPool().waitForDone();
    }
    ManualClock clock;
    FakeAudioPermissionProbe probe;
    PermissionManager permissions{probe, clock};
};

TEST_F(Permissions, MicrophoneStatusTable)
{
    using Action = PermissionManager::MicPermissionAction;
    struct Case {
        MicrophoneAuthorization status;
        bool authorized;
        std::optional<Action> action;
        std::optional<bool> answeredAtOnce; // none: answered later on the main thread
    };
    // For notDetermined the callback is not called at once, and the fake probe later grants
    // access.
    const Case cases[] = {
        {MicrophoneAuthorization::authorized, true, std::nullopt, true},
        {MicrophoneAuthorization::notDetermined, false, Action::requestAccess, std::nullopt},
        {MicrophoneAuthorization::denied, false, Action::openSystemSettings, false},
        {MicrophoneAuthorization::restricted, false, Action::openSystemSettings, false},
    };
    for (const auto& c : cases) {
        probe.setMicrophoneStatus(c.status);
        EXPECT_EQ(permissions.isMicrophoneAuthorized(), c.authorized);
        EXPECT_EQ(PermissionManager::micAction(c.status), c.action);
        std::optional<bool> answer;
        bool onMainThread = false;
        permissions.ensureMicrophonePermission([&](bool granted) {
            answer = granted;
            onMainThread = isMainThread();
        });
        if (c.answeredAtOnce) {
            EXPECT_EQ(answer, c.answeredAtOnce);
        } else {
            EXPECT_FALSE(answer.has_value());
            // runUntil pumps the event loop until the answer arrives. In every case the callback
            // must run on the main thread.
            EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
            EXPECT_EQ(answer, true);
        }
        EXPECT_TRUE(onMainThread);
    }
    // A value outside the enum also maps to opening system settings.
    EXPECT_EQ(PermissionManager::micAction(static_cast<MicrophoneAuthorization>(42)), Action::openSystemSettings);
}

TEST_F(Permissions, SystemAudioCheckProbesEveryTimeAndTheSyncCheckUsesTheCache)
{
    probe.setSystemAudioAuthorized(false);
    EXPECT_FALSE(permissions.checkSystemAudioAuthorized());
    EXPECT_FALSE(permissions.checkSystemAudioAuthorized());
    // checkSystemAudioAuthorized probes on every call, so two calls mean two probes.
    EXPECT_EQ(probe.probeCalls(), 2);
    probe.setSystemAudioAuthorized(true);
    EXPECT_FALSE(permissions.isSystemAudioAuthorized()); // cached a moment ago
    EXPECT_EQ(probe.probeCalls(), 2);
    // After 30000 ms the cached answer is stale, so the next sync check probes again (call 3) and
    // caches true.
    clock.advance(30000);
    EXPECT_TRUE(permissions.isSystemAudioAuthorized());
    EXPECT_EQ(probe.probeCalls(), 3);
    // A request probes but leaves the cache as it was.
    probe.setSystemAudioAuthorized(false);
    // The request runs on the task pool, so the test waits for it before counting probes.
    permissions.requestSystemAudioPermission();
    kelvara::taskPool().waitForDone();
    EXPECT_EQ(probe.probeCalls(), 4);
    // The request's probe saw false, but the cache still holds true from the earlier check.
    EXPECT_TRUE(permissions.isSystemAudioAuthorized());
    EXPECT_EQ(probe.probeCalls(), 4);
}

TEST_F(Permissions, AHangingProbeGivesTheOptimisticAnswerAfterTwoSeconds)
{
    probe.setSystemAudioAuthorized(false);
    probe.holdProbes(true);
    std::optional<bool> answer;
    // The check blocks while it waits on the clock, so it runs on its own thread. The loop below
    // waits until that thread is registered as a clock waiter.
    std::thread asker([&] { answer = permissions.isSystemAudioAuthorized(); });
    while (clock.waiters() == 0)
        std::this_thread::yield();
    // 1999 ms is still short of the two-second limit; the next 1 ms reaches it, and the check
    // returns true.
    clock.advance(1999);
    EXPECT_FALSE(answer.has_value());
    clock.advance(1);
    asker.join();
    EXPECT_EQ(answer, true);
    // The late answer is dropped: the cache stays empty, so the next check probes again.
    probe.releaseProbes();
    kelvara::taskPool().waitForDone();
    // The held probe's false result came too late and was discarded, so this check probes again
    // (call 2) and gets false.
    EXPECT_FALSE(permissions.isSystemAudioAuthorized());
    EXPECT_EQ(probe.probeCalls(), 2);
}

TEST_F(Permissions, SettingsLinksNameThePrivacyPanes)
{
    QStringList opened;
    // The opener is replaced so that only the URLs are recorded. It is reset afterwards so later
    // tests are not affected.
    SettingsLinks::setOpener([&](const QString& url) { opened << url; });
    permissions.openMicrophoneSystemSettings();
    permissions.openSystemAudioSystemSettings();
    // The links are opened through the event loop, so it is drained before the URLs are compared.
    processEvents();
    SettingsLinks::setOpener({});
    EXPECT_EQ(opened, (QStringList{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
                                   "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"}));
}
