#pragma once

#include "core/dictation/HotkeyRules.h"
#include "core/settings/ShortcutRecorderModel.h"
#include "core/store/DictationHotkey.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kelvara {

class HotkeyManager;
class PauseHotkeyStore;
class SpeakSectionModel;

// The shortcuts section of the settings: the Speak card (its shortcut lives in the Speak section's
// record) and the Listen pause / resume card, each with a recorder, whether the shortcut is
// registered and why the registration differs from the choice. Main thread.
class ShortcutsSectionModel : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        SpeakSectionModel& speak;
        PauseHotkeyStore& pauseStore;
        HotkeyManager& hotkeys;
    };

    // The process's pause store and shortcut manager.
    static Collaborators live(SpeakSectionModel& speak);
    explicit ShortcutsSectionModel(Collaborators collaborators, QObject* parent = nullptr);

    // "Speak (toggle)" for a shortcut with a key in toggle mode, else "Speak (hold to talk)".
    QString speakRowTitle() const;
    static QString listenRowTitle() { return QStringLiteral("Listen (pause / resume)"); }
    // Named after the other shortcut as the section holds it now.
    QString speakCollisionMessage() const;
    QString listenCollisionMessage() const;

    const DictationHotkey& pauseHotkey() const { return pauseHotkey_; }
    bool pauseHotkeyRegistered() const { return pauseHotkeyRegistered_; }
    const DictationHotkeyRegistrationState& pauseHotkeyState() const { return pauseHotkeyState_; }
    bool speakShortcutActive() const;
    std::optional<QString> speakReason() const;
    std::optional<QString> listenReason() const { return pauseHotkeyState_.reason; }
    // "Shortcut active" / "Shortcut not active".
    static QString statusText(bool active);

    ShortcutRecorderModel& speakRecorder() { return speakRecorder_; }
    ShortcutRecorderModel& listenRecorder() { return listenRecorder_; }

    // A recorded shortcut that passed validation: saved, registered again and its state copied.
    void applyDictationHotkey(const DictationHotkey& hotkey);
    // The same for Listen; the Speak shortcut is registered again against the new Listen chord.
    void applyPauseHotkey(const DictationHotkey& hotkey);

    // Re-reads the Listen shortcut, its registration and its state from their owners.
    void reloadPauseState();

signals:
    void changed();

private:
    void syncRecorders();

    Collaborators c_;
    DictationHotkey pauseHotkey_;
    bool pauseHotkeyRegistered_ = false;
    DictationHotkeyRegistrationState pauseHotkeyState_;
    ShortcutRecorderModel speakRecorder_;
    ShortcutRecorderModel listenRecorder_;
};

} // namespace kelvara
