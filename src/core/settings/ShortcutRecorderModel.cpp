/*
 * Drives one shortcut recorder between idle and recording. startRecording clears the attempt's
 * state, then modifier events build up held_ and peakModifiers_. The attempt ends through finalize
 * in one of two ways: a non-modifier key is pressed, or every modifier is released after only
 * modifiers were pressed. finalize asks the host's validate, turns the answer into error text,
 * stops recording and passes the shortcut to onChange only on ok. The shown shortcut changes only
 * when the host calls setCurrent, and each display string is rebuilt from isRecording_ and
 * host_.current on every call.
 */
#include "core/settings/ShortcutRecorderModel.h"

namespace kelvara {

using namespace ShortcutRecorderKeys;

ShortcutRecorderModel::ShortcutRecorderModel(Host host, QObject* parent) : QObject(parent), host_(std::move(host)) {}

void ShortcutRecorderModel::setCurrent(const DictationHotkey& hotkey)
{
    // An equal hotkey leaves the state as it is and emits nothing, so a host can push its value
    // back on every change of its own without extra repaints.
    if (host_.current == hotkey)
        return;
    host_.current = hotkey;
    emit changed();
}

QString ShortcutRecorderModel::chipText() const
{
    return isRecording_ ? QStringLiteral("Recording…") : host_.current.displayName();
}

QString ShortcutRecorderModel::buttonTitle() const
{
    if (isRecording_)
        return QStringLiteral("Cancel");
    // The title depends only on whether current equals the default, not on how it got there.
    return host_.current == host_.defaultHotkey ? QStringLiteral("Create Custom Shortcut")
                                                : QStringLiteral("Change Custom Shortcut");
}

std::optional<QString> ShortcutRecorderModel::hintText() const
{
    if (!isRecording_)
        return std::nullopt;
    return QStringLiteral("Press and hold the keys you want to ") + host_.purpose +
           QStringLiteral(". We recommend at least one of them being Ctrl, Alt, or Super. Press Esc to cancel.");
}

std::optional<QString> ShortcutRecorderModel::resetTitle() const
{
    // The reset row is offered only when idle and the shown shortcut differs from the default.
    if (isRecording_ || host_.current == host_.defaultHotkey)
        return std::nullopt;
    return QStringLiteral("Reset to ") + host_.defaultHotkey.displayName() + QStringLiteral(" (default)");
}

void ShortcutRecorderModel::toggleRecording()
{
    if (isRecording_)
        stopRecording();
    else
        startRecording();
}

void ShortcutRecorderModel::startRecording()
{
    // The error text is cleared only here; stopRecording keeps it, so a refusal stays visible
    // after its attempt ends.
    errorText_.reset();
    peakModifiers_ = 0;
    held_ = 0;
    // Reset per attempt. It marks that this attempt already took a non-modifier key, which blocks
    // the modifier-only path when the modifiers are released.
    capturedKey_ = false;
    setRecording(true);
}

void ShortcutRecorderModel::stopRecording()
{
    peakModifiers_ = 0;
    held_ = 0;
    setRecording(false);
}

void ShortcutRecorderModel::setRecording(bool recording)
{
    // recordingChanged fires only on a real flip. changed always fires, because the error text may
    // have changed even when the recording state did not, as when finalize runs from
    // resetToDefault while idle.
    const bool flipped = isRecording_ != recording;
    isRecording_ = recording;
    if (flipped)
        emit recordingChanged(recording);
    emit changed();
}

// The default is not applied directly: validate may refuse it, for example when it collides with
// the other shortcut.
void ShortcutRecorderModel::resetToDefault() { finalize(host_.defaultHotkey); }

bool ShortcutRecorderModel::keyPressed(int qtKey)
{
    if (!isRecording_)
        return false;
    // Modifier presses are tracked but not consumed (false), so they still reach the rest of the
    // window.
    if (modifierForKey(qtKey)) {
        modifierKeyChanged(qtKey, true);
        return false;
    }
    if (isEscape(qtKey)) {
        stopRecording();
        return true;
    }
    // Set before the lookup, so even an unsupported key counts as this attempt's key.
    capturedKey_ = true;
    // Combines the key with the modifiers held right now; no result means the key cannot be used.
    // The error is set before stopRecording, which keeps it.
    const auto hotkey = keyHotkey(qtKey, held_);
    if (!hotkey) {
        errorText_ = unsupportedKeyText();
        stopRecording();
        return true;
    }
    // Finalizing a built shortcut does not accept it; the host's rule may still refuse it.
    finalize(*hotkey);
    return true;
}

void ShortcutRecorderModel::modifierKeyChanged(int qtKey, bool down)
{
    const auto modifier = modifierForKey(qtKey);
    // Events are ignored while idle or for keys that are not modifiers.
    if (!isRecording_ || !modifier)
        return;
    if (down)
        held_ |= bit(*modifier);
    else
        held_ &= ~bit(*modifier);
    // While any modifier is down, the peak collects every modifier seen. Example: press Ctrl,
    // press Alt, release Ctrl gives held = Alt and peak = Ctrl|Alt.
    if (held_) {
        peakModifiers_ |= held_;
        return;
    }
    // Everything released: modifiers pressed on their own make a shortcut of their own.
    const ModifierSet peak = peakModifiers_;
    // The peak is cleared before finalizing, so the next press starts from nothing.
    peakModifiers_ = 0;
    // Example: Ctrl and Alt pressed and both released with no key gives a candidate with an empty
    // key name and the modifiers Ctrl and Alt.
    if (!capturedKey_ && peak)
        finalize(DictationHotkey(QString(), modifierList(peak)));
}

void ShortcutRecorderModel::finalize(const DictationHotkey& hotkey)
{
    // Without a validate function, every candidate counts as ok.
    const DictationHotkeyValidation answer =
        host_.validate ? host_.validate(hotkey) : DictationHotkeyValidation::ok;
    // The collision message is fetched on every finalize but used only for a collision. An ok
    // answer sets the error text to none, which clears an earlier refusal.
    errorText_ = refusalText(answer, host_.collisionMessage ? host_.collisionMessage() : QString());
    stopRecording();
    // onChange runs after recording has stopped, so the host sees an idle recorder. The recorder's
    // own current changes only when the host calls setCurrent.
    if (answer == DictationHotkeyValidation::ok && host_.onChange)
        host_.onChange(hotkey);
}

std::optional<QString> ShortcutRecorderModel::refusalText(DictationHotkeyValidation validation, const QString& collisionMessage)
{
    switch (validation) {
    case DictationHotkeyValidation::ok: return std::nullopt;
    case DictationHotkeyValidation::noModifier:
        return QStringLiteral("Add at least one modifier (Ctrl, Alt, Shift, or Super) so it won't trigger while you type.");
    case DictationHotkeyValidation::needsTwoModifiers:
        return QStringLiteral("A modifier-only shortcut needs at least two modifiers. Try Ctrl+Alt.");
    case DictationHotkeyValidation::unsupportedKey:
        return QStringLiteral("That key isn't supported. Try a letter, number, or Space.");
    // The collision text is the host's message as it stands now; it is empty when the host
    // supplies none.
    case DictationHotkeyValidation::collision: return collisionMessage;
    case DictationHotkeyValidation::needsKey:
        return QStringLiteral("This shortcut needs a key. Hold modifiers and press a letter, number, or Space.");
    }
    // Reached only for a value outside the listed enumerators.
    return std::nullopt;
}

QString ShortcutRecorderModel::unsupportedKeyText()
{
    // Used for a key rejected by the local key lookup before validate runs; unlike the
    // unsupportedKey refusal, it also asks for a modifier.
    return QStringLiteral("That key isn't supported. Try a letter, number, or Space with a modifier.");
}

} // namespace kelvara
