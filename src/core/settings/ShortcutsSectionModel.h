#pragma once

#include "core/dictation/HotkeyRules.h"
#include "core/settings/ShortcutRecorderModel.h"
#include "core/store/DictationHotkey.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kelvara {

class SettingsViewModel;
struct SettingsServices;

// The shortcuts section of the settings, over the view's shared state: the Speak card (its
// shortcut lives in the Speak record) and the Listen pause / resume card, each with a recorder,
// whether the shortcut is registered and why the registration differs from the choice. Main thread.
class ShortcutsSectionModel : public QObject {
    Q_OBJECT
public:
    ShortcutsSectionModel(SettingsViewModel& view, const SettingsServices& services, QObject* parent = nullptr);

    // "Speak (toggle)" for a shortcut with a key in toggle mode, else "Speak (hold to talk)".
    QString speakRowTitle() const;
    static QString listenRowTitle() { return QStringLiteral("Listen (pause / resume)"); }
    // Named after the other shortcut as the view holds it now.
    QString speakCollisionMessage() const;
    QString listenCollisionMessage() const;

    bool speakShortcutActive() const;
    std::optional<QString> speakReason() const;
    bool listenShortcutActive() const;
    std::optional<QString> listenReason() const;
    // "Shortcut active" / "Shortcut not active".
    static QString statusText(bool active);
    // The status line of each card: "Registering…" while the desktop has not answered.
    QString speakStatusText() const;
    QString listenStatusText() const;

    ShortcutRecorderModel& speakRecorder() { return speakRecorder_; }
    ShortcutRecorderModel& listenRecorder() { return listenRecorder_; }

    // A recorded shortcut that passed validation: saved, registered again and its state copied.
    void applyDictationHotkey(const DictationHotkey& hotkey);
    // The same for Listen; the Speak shortcut is registered again against the new Listen chord.
    void applyPauseHotkey(const DictationHotkey& hotkey);

signals:
    void changed();

private:
    void syncRecorders();

    SettingsViewModel& view_;
    const SettingsServices& services_;
    ShortcutRecorderModel speakRecorder_;
    ShortcutRecorderModel listenRecorder_;
};

} // namespace kelvara
