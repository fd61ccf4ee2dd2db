/*
 * Builds two recorders over the shared settings view: Speak, and Listen pause / resume. Each
 * validates its candidate against the other's chord as the view holds it at that moment, so the
 * two cannot be set to the same chord. An accepted shortcut goes from a recorder's onChange into
 * applyDictationHotkey or applyPauseHotkey. These write the view, call whichever save and reload
 * services exist, and copy the resulting registration state back into the view. The view's changed
 * signal then pushes the stored chords back into both recorders and is re-emitted, so the
 * recorders show what the view holds.
 */
#include "core/settings/ShortcutsSectionModel.h"

#include "core/settings/SettingsViewModel.h"

namespace kelvara {

// The recorders start from the view's values at construction. The validate and message lambdas
// read view_ when they are called, not when they are built, so each check uses the other
// shortcut's current chord.
ShortcutsSectionModel::ShortcutsSectionModel(SettingsViewModel& view, const SettingsServices& services, QObject* parent)
    : QObject(parent),
      view_(view),
      services_(services),
      speakRecorder_(ShortcutRecorderModel::Host{
          view_.dictationSettings().hotkey,
          DictationHotkey::controlOption(),
          QStringLiteral("trigger Speak"),
          [this](const DictationHotkey& candidate) { return validateDictationHotkey(candidate, view_.pauseHotkey()); },
          [this] { return speakCollisionMessage(); },
          [this](const DictationHotkey& hotkey) { applyDictationHotkey(hotkey); },
      }),
      listenRecorder_(ShortcutRecorderModel::Host{
          view_.pauseHotkey(),
          DictationHotkey::commandOptionP(),
          QStringLiteral("pause or resume Listen"),
          [this](const DictationHotkey& candidate) { return validatePauseHotkey(candidate, view_.dictationSettings().hotkey); },
          [this] { return listenCollisionMessage(); },
          [this](const DictationHotkey& hotkey) { applyPauseHotkey(hotkey); },
      })
{
    // Every view change resyncs both recorders before this section announces its own change.
    // setCurrent emits only when a value actually differs.
    connect(&view_, &SettingsViewModel::changed, this, [this] {
        syncRecorders();
        emit changed();
    });
}

QString ShortcutsSectionModel::speakRowTitle() const
{
    const DictationSettings& settings = view_.dictationSettings();
    // A modifier-only shortcut is always hold to talk, whatever the stored mode; only a shortcut
    // with a key in toggle mode is titled toggle.
    if (!settings.hotkey.isModifierOnly() && settings.activationMode == DictationActivationMode::toggle)
        return QStringLiteral("Speak (toggle)");
    return QStringLiteral("Speak (hold to talk)");
}

QString ShortcutsSectionModel::speakCollisionMessage() const
{
    return view_.pauseHotkey().displayName() +
           QStringLiteral(" is reserved for Listen pause / resume. Pick a different combination.");
}

QString ShortcutsSectionModel::listenCollisionMessage() const
{
    return view_.dictationSettings().hotkey.displayName() +
           QStringLiteral(" is reserved for Speak. Pick a different combination.");
}

// Speak's active flag and reason both come from one state record. Listen's active flag is a
// separate registered flag on the view, while its reason comes from pauseHotkeyState.
bool ShortcutsSectionModel::speakShortcutActive() const { return view_.dictationHotkeyState().isRegistered; }

std::optional<QString> ShortcutsSectionModel::speakReason() const { return view_.dictationHotkeyState().reason; }

bool ShortcutsSectionModel::listenShortcutActive() const { return view_.pauseHotkeyRegistered(); }

std::optional<QString> ShortcutsSectionModel::listenReason() const { return view_.pauseHotkeyState().reason; }

QString ShortcutsSectionModel::statusText(bool active)
{
    return active ? QStringLiteral("Shortcut active") : QStringLiteral("Shortcut not active");
}

QString ShortcutsSectionModel::speakStatusText() const
{
    // While registration is pending, "Registering…" replaces the active or not-active text.
    return view_.dictationHotkeyState().registering ? QStringLiteral("Registering…") : statusText(speakShortcutActive());
}

QString ShortcutsSectionModel::listenStatusText() const
{
    return view_.pauseHotkeyState().registering ? QStringLiteral("Registering…") : statusText(listenShortcutActive());
}

void ShortcutsSectionModel::applyDictationHotkey(const DictationHotkey& hotkey)
{
    // The whole Speak record is copied and written back with only the hotkey replaced, so mode and
    // clean-up level are kept.
    DictationSettings settings = view_.dictationSettings();
    settings.hotkey = hotkey;
    // The view is updated first, so display and the other recorder's collision check see the new
    // chord even if no save service is wired.
    view_.setDictationSettings(settings);
    if (services_.saveDictationSettings)
        services_.saveDictationSettings(settings);
    if (services_.reloadDictationHotkey)
        services_.reloadDictationHotkey();
    // The state is read after the reload, so it reflects the new registration attempt.
    if (services_.dictationHotkeyState)
        view_.setDictationHotkeyState(services_.dictationHotkeyState());
}

void ShortcutsSectionModel::applyPauseHotkey(const DictationHotkey& hotkey)
{
    // Each service is optional; a missing one only skips its step.
    view_.setPauseHotkey(hotkey);
    if (services_.savePauseHotkey)
        services_.savePauseHotkey(hotkey);
    if (services_.reloadPauseHotkey)
        services_.reloadPauseHotkey();
    if (services_.isPauseHotkeyRegistered)
        view_.setPauseHotkeyRegistered(services_.isPauseHotkeyRegistered());
    if (services_.pauseHotkeyState)
        view_.setPauseHotkeyState(services_.pauseHotkeyState());
    // Speak's state is read again because Speak is registered again against the new Listen chord.
    if (services_.dictationHotkeyState)
        view_.setDictationHotkeyState(services_.dictationHotkeyState());
}

void ShortcutsSectionModel::syncRecorders()
{
    // Applied after every view change; setCurrent drops values that did not change.
    speakRecorder_.setCurrent(view_.dictationSettings().hotkey);
    listenRecorder_.setCurrent(view_.pauseHotkey());
}

} // namespace kelvara
