#pragma once

#include "core/dictation/HotkeyRules.h"
#include "core/llm/AppleIntelligenceAvailability.h"
#include "core/store/DictationSettings.h"
#include "core/store/StoredEnums.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

class DatabaseManager;
class DictationSettingsStore;
class HotkeyManager;

// The Speak section of the settings: the dictation settings record as the view holds it (also the
// Speak shortcut's, edited by the shortcuts section), the Speak shortcut's registration state, and
// the caption that says why clean-up cannot run. Every edit saves the whole record at once. Main
// thread.
class SpeakSectionModel : public QObject {
    Q_OBJECT
public:
    // Asks whether LM Studio answers; answer runs once on the main thread.
    using ReachabilityProbe = std::function<void(std::function<void(bool reachable)> answer)>;

    struct Collaborators {
        DictationSettingsStore& store;
        HotkeyManager& hotkeys;
        // The notes engine of the stored settings row.
        std::function<NotesEngine()> notesEngine;
        std::function<AppleIntelligenceAvailability()> onDeviceAvailability;
        ReachabilityProbe lmStudioReachable;
        // Whether a settings link leads anywhere here (SettingsLinks::canOpen) and how it opens.
        std::function<bool(const QString&)> canOpen;
        std::function<void(const QString&)> openLink;
    };

    // The process's stores, shortcut manager, database, on-device model and settings links.
    static Collaborators live();
    explicit SpeakSectionModel(Collaborators collaborators, QObject* parent = nullptr);

    static inline const QString appleIntelligenceSettingsURL =
        QStringLiteral("x-apple.systempreferences:com.apple.Siri-Settings.extension");

    const DictationSettings& dictationSettings() const { return settings_; }
    const DictationHotkeyRegistrationState& dictationHotkeyState() const { return hotkeyState_; }
    const std::optional<QString>& cleanupUnavailableCaption() const { return caption_; }
    NotesEngine selectedNotesEngine() const { return engine_; }
    // The "Open Settings" link beside the caption: only for an Apple Intelligence caption whose
    // settings pane exists here.
    bool showsOpenSettingsLink() const;
    void openSettingsLink();

    // The three controls: each stores its value and saves the whole record.
    void setEnabled(bool enabled);
    void setActivationMode(DictationActivationMode mode);
    void setCleanupAggressiveness(DictationCleanupAggressiveness level);

    // The shortcuts section's Speak shortcut: stored in the record and saved the same way.
    void storeHotkey(const DictationHotkey& hotkey);
    void setDictationHotkeyState(const DictationHotkeyRegistrationState& state);

    // Re-reads from the owners: the stored record, the shortcut manager's state, the engine.
    void reloadSettings();
    void reloadHotkeyState();
    void reloadNotesEngine();
    // Recomputes the caption: none when clean-up is off; LM Studio asks the server (the answer is
    // applied only while the engine is still LM Studio and clean-up still on); the on-device model
    // names its reason.
    void refreshCleanupAvailability();

    // Whether the configured LM Studio server answers within 2 s: false without an open database,
    // when the settings row cannot be read or names no LM Studio back end. Blocks; worker threads.
    static bool isLMStudioReachable(DatabaseManager& databases);

signals:
    void changed();

private:
    void saveDictationSettings();

    Collaborators c_;
    DictationSettings settings_;
    DictationHotkeyRegistrationState hotkeyState_;
    std::optional<QString> caption_;
    NotesEngine engine_ = NotesEngine::appleOnDevice;
};

} // namespace kelvara
