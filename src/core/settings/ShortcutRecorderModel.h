#pragma once

#include "core/dictation/HotkeyRules.h"
#include "core/settings/ShortcutRecorderKeys.h"
#include "core/store/DictationHotkey.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kelvara {

// The state of one shortcut recorder: shows the shortcut in force, records one attempt, asks the
// host's rule about it and hands an accepted shortcut to the host. Stores and registers nothing;
// the host passes the new shortcut back with setCurrent(). Main thread.
class ShortcutRecorderModel : public QObject {
    Q_OBJECT
public:
    struct Host {
        DictationHotkey current;
        DictationHotkey defaultHotkey;
        // Completes the hint: "trigger Speak", "pause or resume Listen".
        QString purpose;
        std::function<DictationHotkeyValidation(const DictationHotkey&)> validate;
        // Asked when validate answers collision, so it names the other shortcut as it is then.
        std::function<QString()> collisionMessage;
        std::function<void(const DictationHotkey&)> onChange;
    };

    explicit ShortcutRecorderModel(Host host, QObject* parent = nullptr);

    const DictationHotkey& current() const { return host_.current; }
    const DictationHotkey& defaultHotkey() const { return host_.defaultHotkey; }
    void setCurrent(const DictationHotkey& hotkey);

    bool isRecording() const { return isRecording_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    // "Recording…" while recording, else the current shortcut's display name.
    QString chipText() const;
    // "Cancel", "Create Custom Shortcut" (current is the default) or "Change Custom Shortcut".
    QString buttonTitle() const;
    // The hint under the row while recording.
    std::optional<QString> hintText() const;
    // "Reset to <default> (default)" when idle and the current shortcut is not the default.
    std::optional<QString> resetTitle() const;

    void toggleRecording();
    void startRecording();
    // Ends the recording; the error text stays.
    void stopRecording();
    // The reset button: the default goes through the host's rule like a recorded shortcut.
    void resetToDefault();

    // A key went down while recording (Qt key code). True when the event is consumed, as every
    // key-down but a modifier's is while recording.
    bool keyPressed(int qtKey);
    // A modifier key went down or up; other keys are ignored. Never consumes the event.
    void modifierKeyChanged(int qtKey, bool down);

    // The answer's text for the user; none for ok.
    static std::optional<QString> refusalText(DictationHotkeyValidation validation, const QString& collisionMessage);
    static QString unsupportedKeyText();

signals:
    void changed();
    void recordingChanged(bool recording);

private:
    void finalize(const DictationHotkey& hotkey);
    void setRecording(bool recording);

    Host host_;
    bool isRecording_ = false;
    ShortcutRecorderKeys::ModifierSet held_ = 0;
    ShortcutRecorderKeys::ModifierSet peakModifiers_ = 0;
    bool capturedKey_ = false;
    std::optional<QString> errorText_;
};

} // namespace kelvara
