/*
 * Header-only fixture for the settings section tests. Members are declared so that each is built
 * after what it uses: the stores read the defaults file, hotkeys reads both stores through
 * lambdas, permissionManager uses audioProbe and clock, and accessibility wraps trust. services()
 * wires every SettingsServices callback to these members by capturing this, so the fixture must
 * outlive any view model it builds. build() must run before speak(), shortcuts() or permissions(),
 * which dereference view.
 */
#pragma once

#include "core/capture/PermissionManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/TaskPool.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/HotkeyManager.h"
#include "core/dictation/PauseHotkeyStore.h"
#include "core/settings/PermissionsSectionModel.h"
#include "core/settings/SettingsViewModel.h"
#include "core/settings/ShortcutsSectionModel.h"
#include "core/settings/SpeakSectionModel.h"
#include "platform/accessibility/FakeAccessibilityTrust.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kelvara::test {

// The settings view model with the Speak, shortcuts and permissions sections over scripted owners:
// a defaults file of their own, the real stores and shortcut manager on a fake registrar, a fake
// audio permission probe and Accessibility trust, LM Studio answers the test gives by hand, and
// settings panes that exist only when listed in openable. Other sections get nothing.
struct SectionsFixture {
    // Each fixture writes to a fresh temporary directory, so settings saved in one test never
    // reach another.
    DefaultsStore defaults{makeTempDir(QStringLiteral("settings")) + QStringLiteral("/defaults.ini")};
    DictationSettingsStore dictationStore{defaults};
    PauseHotkeyStore pauseStore{defaults};
    FakeHotkeyRegistrar registrar;
    FakeModifierKeySource modifierKeys;
    // The hotkey manager reloads both hotkeys from the stores each time it asks. Its actions are
    // empty, and its error handler ignores errors.
    HotkeyManager hotkeys{registrar,
                          &modifierKeys,
                          [this] { return dictationStore.load(); },
                          [this] { return pauseStore.load(); },
                          DictationHotkeyActions{},
                          MeetingHotkeyActions{[] {}},
                          [](const DictationServiceError&) {}};

    // Plain fields a test can change at any time; the services read them only when called.
    NotesEngine engine = NotesEngine::appleOnDevice;
    AppleIntelligenceAvailability onDevice = AppleIntelligenceAvailability::available();
    // Reachability probes waiting for an answer, oldest first; answerProbe resolves them in that
    // order.
    std::vector<std::function<void(bool)>> pendingProbes;
    // A settings link counts as openable only if listed here.
    QStringList openable;
    // Every URL opened, whether through the Accessibility service or openSettingsLink.
    QStringList opened;

    FakeAudioPermissionProbe audioProbe;
    ManualClock clock;
    PermissionManager permissionManager{audioProbe, clock};
    FakeAccessibilityTrust trust;
    AccessibilityPermissionService accessibility{
        DictationPermissionContract::defaultAccessibilitySettingsURL(), [this] { return trust.isProcessTrusted(); },
        [this] { return trust.requestTrust(); }, [this](const QUrl& url) { opened << url.toString(); }};

    std::unique_ptr<SettingsViewModel> view;

    // System-audio checks still running use the probe and the permission manager.
    ~SectionsFixture()
    {
        // The view model goes first so nothing new is requested. Then held probes are released so
        // running checks can finish, and the pool is drained before the probe and permission
        // manager are destroyed.
        view.reset();
        audioProbe.releaseProbes();
        taskPool().waitForDone();
    }

    SettingsServices services()
    {
        SettingsServices s;
        s.loadDictationSettings = [this] { return dictationStore.load(); };
        s.accessibilityStatus = [this] { return accessibility.currentStatus(); };
        s.dictationHotkeyState = [this] { return hotkeys.dictationHotkeyState(); };
        s.isPauseHotkeyRegistered = [this] { return hotkeys.isPauseHotkeyRegistered(); };
        s.loadPauseHotkey = [this] { return pauseStore.load(); };
        s.pauseHotkeyState = [this] { return hotkeys.pauseHotkeyState(); };
        // Both hotkey signals connect with context as receiver, so the connections end when
        // context is destroyed.
        s.followHotkeyStates = [this](QObject* context, std::function<void()> changed) {
            QObject::connect(&hotkeys, &HotkeyManager::dictationHotkeyStateChanged, context, changed);
            QObject::connect(&hotkeys, &HotkeyManager::pauseHotkeyStateChanged, context, changed);
        };
        s.notesEngine = [this] { return engine; };
        s.microphoneStatus = [this] { return audioProbe.microphoneStatus(); };
        s.checkSystemAudioAuthorized = [this] { return permissionManager.checkSystemAudioAuthorized(); };
        s.canOpenSettingsLink = [this](const QString& url) { return openable.contains(url); };

        s.saveDictationSettings = [this](const DictationSettings& settings) { dictationStore.save(settings); };
        s.savePauseHotkey = [this](const DictationHotkey& hotkey) { pauseStore.save(hotkey); };
        s.reloadDictationHotkey = [this] { hotkeys.reloadDictationHotkey(); };
        s.reloadPauseHotkey = [this] { hotkeys.reloadPauseHotkey(); };
        s.onDeviceModelAvailability = [this] { return onDevice; };
        // The answer is queued rather than given, so a test decides when and what the probe
        // reports.
        s.checkLMStudioReachable = [this](std::function<void(bool)> answer) { pendingProbes.push_back(std::move(answer)); };
        s.requestMicrophoneAccess = [this](std::function<void()> done) {
            // The grant flag is dropped and done gets no result, so the caller must read the
            // microphone status again.
            permissionManager.ensureMicrophonePermission([done = std::move(done)](bool) { done(); });
        };
        s.requestAccessibility = [this] { return accessibility.requestPermission(); };
        s.openSettingsLink = [this](const QString& url) { opened << url; };
        return s;
    }

    // Builds the view model with its sections, as the settings view does when it is created.
    void build() { view = std::make_unique<SettingsViewModel>(services()); }
    SpeakSectionModel& speak() { return view->speak(); }
    ShortcutsSectionModel& shortcuts() { return view->shortcuts(); }
    PermissionsSectionModel& permissions() { return view->permissions(); }

    // Answers the oldest LM Studio probe still waiting.
    void answerProbe(bool reachable)
    {
        // ASSERT_FALSE leaves only this function on failure, and the calling test continues.
        ASSERT_FALSE(pendingProbes.empty());
        auto answer = std::move(pendingProbes.front());
        pendingProbes.erase(pendingProbes.begin());
        answer(reachable);
    }
};

} // namespace kelvara::test
