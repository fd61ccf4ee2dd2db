#pragma once

#include "core/dictation/DictationServiceError.h"
#include "core/dictation/DictationTypes.h"
#include "core/dictation/HotkeyRules.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DictationSettings.h"
#include "platform/hotkeys/HotkeyRegistering.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace kelvara {

// What a Speak press does: the dictation service's session operations. Each operation starts and
// calls done once on the main thread with its error (none on success); it may also throw.
struct DictationHotkeyActions {
    using Done = std::function<void(std::optional<DictationServiceError>)>;
    using Operation = std::function<void(Done done)>;

    std::function<std::optional<DictationSessionMode>()> activeMode;
    Operation beginHoldToTalk;
    Operation releaseHoldToTalk;
    Operation startToggleDictation;
    Operation stopToggleDictation;
    // Drops the running session without transcribing it (its audio is deleted).
    std::function<void()> cancelActiveSession;

    // Bound to DictationService::shared(), results discarded.
    static DictationHotkeyActions live();
};

// What a Listen press does.
struct MeetingHotkeyActions {
    std::function<void()> togglePause;
    // RecordingCoordinator::shared().togglePause().
    static MeetingHotkeyActions live();
};

// Owns the two system-wide shortcuts: Listen (pause / resume the recording) and Speak (dictation),
// and keeps a registration state for each that the views show. Main thread only.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    // The production manager: this session's registrar and modifier watcher, the standard stores,
    // the live actions and the refusal notice.
    static HotkeyManager& shared();

    // modifierSource may be null (no way to watch modifiers in this session).
    HotkeyManager(HotkeyRegistering& registrar, ModifierKeySource* modifierSource,
                  std::function<DictationSettings()> settingsProvider, std::function<DictationHotkey()> pauseHotkeyProvider,
                  DictationHotkeyActions dictationActions, MeetingHotkeyActions meetingActions,
                  std::function<void(const DictationServiceError&)> notifyDictationRefusal = &HotkeyManager::showDictationRefusal,
                  QObject* parent = nullptr);
    ~HotkeyManager() override;

    // Registers the Listen shortcut, then the Speak shortcut; a shortcut already registered stays.
    void setup();
    // Releases the Speak shortcut (key or modifier watch), then registers it again from the settings.
    void reloadDictationHotkey();
    // Releases and registers the Listen shortcut again, then reloads the Speak shortcut.
    void reloadPauseHotkey();

    // Registered and, where the desktop is asked, bound by it.
    bool isPauseHotkeyRegistered() const { return pauseHotkeyState_.isRegistered; }
    QString pauseHotkeyDisplayName() const { return pauseHotkeyState_.displayName; }
    const DictationHotkeyRegistrationState& dictationHotkeyState() const { return dictationHotkeyState_; }
    const DictationHotkeyRegistrationState& pauseHotkeyState() const { return pauseHotkeyState_; }
    // Whether the modifier-only Speak chord is held at present.
    bool dictationModifierActive() const { return dictationModifierActive_; }

    // `kelvara --speak`: starts a toggle-mode Speak session, or stops the one running, whatever the
    // activation mode (a command has no release to end a hold).
    void commandSpeak();
    // `kelvara --pause`: what the Listen shortcut does.
    void commandPause();

    // What the desktop is told of each shortcut.
    static HotkeyPurpose speakPurpose();
    static HotkeyPurpose listenPurpose();

    // The notice a Speak press that came to nothing shows: "Speak isn't available" for a start
    // during a meeting recording, "Couldn't start Speak" for a start the sound server did not
    // answer; none for every other error (the other refusals have notices of their own, and a
    // released or stopped session's errors are only logged).
    static std::optional<Notice> dictationRefusalNotice(const DictationServiceError& error);
    // The default refusal handler: shows dictationRefusalNotice on the shared notice panel.
    static void showDictationRefusal(const DictationServiceError& error);

signals:
    void dictationHotkeyStateChanged();
    void pauseHotkeyStateChanged();

private:
    void setupPauseResumeHotkey();
    void setupDictationHotkey();
    void setupModifierOnlyDictation(const DictationHotkey& hotkey);
    void teardownDictationModifierMonitors();
    DictationHotkey effectivePauseHotkey() const;
    void setDictationState(DictationHotkeyRegistrationState state);
    void setPauseState(DictationHotkeyRegistrationState state);

    void beginModifierDictation();
    void endModifierDictation();
    void cancelModifierDictation();
    void handleDictationKeyDown();
    void handleDictationKeyUp();
    void toggleDictation(const char* refusalText, const char* unexpectedText);
    // The reason shown when nothing could register the shortcut.
    QString noShortcutReason(const char* which, HotkeyRefusal refusal, const DictationHotkey& chord, bool holdToTalk) const;
    // Runs operation in a main-thread task; its refusals are logged and reported.
    void runOperation(DictationHotkeyActions::Operation DictationHotkeyActions::*operation, const char* refusalText,
                      const char* unexpectedText, std::function<bool(std::optional<DictationSessionMode>)> when);
    void handleRefusal(const DictationServiceError& error, const char* refusalText);

    HotkeyRegistering& registrar_;
    ModifierKeySource* modifierSource_;
    std::function<DictationSettings()> settingsProvider_;
    std::function<DictationHotkey()> pauseHotkeyProvider_;
    DictationHotkeyActions dictationActions_;
    MeetingHotkeyActions meetingActions_;
    std::function<void(const DictationServiceError&)> notifyDictationRefusal_;

    std::unique_ptr<HotkeyRegistrationToken> pauseHotKey_;
    std::unique_ptr<HotkeyRegistrationToken> dictationHotKey_;
    std::unique_ptr<ModifierWatchHandle> dictationModifierMonitor_;
    bool dictationModifierActive_ = false;
    // Another key joined the held chord: nothing begins again until the chord is left.
    bool dictationModifierInterrupted_ = false;
    DictationHotkeyRegistrationState dictationHotkeyState_;
    DictationHotkeyRegistrationState pauseHotkeyState_;
    // Handlers and tasks hold this weakly: once the manager is gone they do nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kelvara
