#pragma once

#include "core/capture/PermissionManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/HotkeyManager.h"
#include "core/dictation/PauseHotkeyStore.h"
#include "core/settings/PermissionsSectionModel.h"
#include "core/settings/ShortcutsSectionModel.h"
#include "core/settings/SpeakSectionModel.h"
#include "platform/accessibility/FakeAccessibilityTrust.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kelvara::test {

// The Speak, shortcuts and permissions sections over scripted owners: a defaults file of their
// own, the real stores and shortcut manager on a fake registrar, a fake audio permission probe and
// Accessibility trust, LM Studio answers the test gives by hand, and settings panes that exist only
// when listed in openable.
struct SectionsFixture {
    DefaultsStore defaults{makeTempDir(QStringLiteral("settings")) + QStringLiteral("/defaults.ini")};
    DictationSettingsStore dictationStore{defaults};
    PauseHotkeyStore pauseStore{defaults};
    FakeHotkeyRegistrar registrar;
    FakeModifierKeySource modifierKeys;
    HotkeyManager hotkeys{registrar,
                          &modifierKeys,
                          [this] { return dictationStore.load(); },
                          [this] { return pauseStore.load(); },
                          DictationHotkeyActions{},
                          MeetingHotkeyActions{[] {}},
                          [](const DictationServiceError&) {}};

    NotesEngine engine = NotesEngine::appleOnDevice;
    AppleIntelligenceAvailability onDevice = AppleIntelligenceAvailability::available();
    std::vector<std::function<void(bool)>> pendingProbes;
    QStringList openable;
    QStringList opened;

    FakeAudioPermissionProbe audioProbe;
    ManualClock clock;
    PermissionManager permissionManager{audioProbe, clock};
    FakeAccessibilityTrust trust;
    AccessibilityPermissionService accessibility{
        DictationPermissionContract::defaultAccessibilitySettingsURL(), [this] { return trust.isProcessTrusted(); },
        [this] { return trust.requestTrust(); }, [this](const QUrl& url) { opened << url.toString(); }};

    std::unique_ptr<SpeakSectionModel> speak;
    std::unique_ptr<ShortcutsSectionModel> shortcuts;
    std::unique_ptr<PermissionsSectionModel> permissions;

    SpeakSectionModel::Collaborators speakCollaborators()
    {
        return SpeakSectionModel::Collaborators{
            dictationStore,
            hotkeys,
            [this] { return engine; },
            [this] { return onDevice; },
            [this](std::function<void(bool)> answer) { pendingProbes.push_back(std::move(answer)); },
            [this](const QString& url) { return openable.contains(url); },
            [this](const QString& url) { opened << url; },
        };
    }

    // Builds the three sections, as the settings view does when it is created.
    void build()
    {
        speak = std::make_unique<SpeakSectionModel>(speakCollaborators());
        shortcuts = std::make_unique<ShortcutsSectionModel>(ShortcutsSectionModel::Collaborators{*speak, pauseStore, hotkeys});
        permissions = std::make_unique<PermissionsSectionModel>(PermissionsSectionModel::Collaborators{
            audioProbe, permissionManager, accessibility, [this](const QString& url) { return openable.contains(url); }});
    }

    // Answers the oldest LM Studio probe still waiting.
    void answerProbe(bool reachable)
    {
        ASSERT_FALSE(pendingProbes.empty());
        auto answer = std::move(pendingProbes.front());
        pendingProbes.erase(pendingProbes.begin());
        answer(reachable);
    }
};

} // namespace kelvara::test
