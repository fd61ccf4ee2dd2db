#include "core/settings/ShortcutsSectionModel.h"

#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/HotkeyManager.h"
#include "core/dictation/PauseHotkeyStore.h"
#include "core/settings/SpeakSectionModel.h"

namespace kelvara {

ShortcutsSectionModel::Collaborators ShortcutsSectionModel::live(SpeakSectionModel& speak)
{
    return Collaborators{speak, PauseHotkeyStore::standard(), HotkeyManager::shared()};
}

ShortcutsSectionModel::ShortcutsSectionModel(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      c_(collaborators),
      pauseHotkey_(c_.pauseStore.load()),
      pauseHotkeyRegistered_(c_.hotkeys.isPauseHotkeyRegistered()),
      pauseHotkeyState_(c_.hotkeys.pauseHotkeyState()),
      speakRecorder_(ShortcutRecorderModel::Host{
          c_.speak.dictationSettings().hotkey,
          DictationHotkey::controlOption(),
          QStringLiteral("trigger Speak"),
          [this](const DictationHotkey& candidate) { return validateDictationHotkey(candidate, pauseHotkey_); },
          [this] { return speakCollisionMessage(); },
          [this](const DictationHotkey& hotkey) { applyDictationHotkey(hotkey); },
      }),
      listenRecorder_(ShortcutRecorderModel::Host{
          pauseHotkey_,
          DictationHotkey::commandOptionP(),
          QStringLiteral("pause or resume Listen"),
          [this](const DictationHotkey& candidate) {
              return validatePauseHotkey(candidate, c_.speak.dictationSettings().hotkey);
          },
          [this] { return listenCollisionMessage(); },
          [this](const DictationHotkey& hotkey) { applyPauseHotkey(hotkey); },
      })
{
    connect(&c_.speak, &SpeakSectionModel::changed, this, [this] {
        syncRecorders();
        emit changed();
    });
}

QString ShortcutsSectionModel::speakRowTitle() const
{
    const DictationSettings& settings = c_.speak.dictationSettings();
    if (!settings.hotkey.isModifierOnly() && settings.activationMode == DictationActivationMode::toggle)
        return QStringLiteral("Speak (toggle)");
    return QStringLiteral("Speak (hold to talk)");
}

QString ShortcutsSectionModel::speakCollisionMessage() const
{
    return pauseHotkey_.displayName() + QStringLiteral(" is reserved for Listen pause / resume. Pick a different combination.");
}

QString ShortcutsSectionModel::listenCollisionMessage() const
{
    return c_.speak.dictationSettings().hotkey.displayName() +
           QStringLiteral(" is reserved for Speak. Pick a different combination.");
}

bool ShortcutsSectionModel::speakShortcutActive() const { return c_.speak.dictationHotkeyState().isRegistered; }

std::optional<QString> ShortcutsSectionModel::speakReason() const { return c_.speak.dictationHotkeyState().reason; }

QString ShortcutsSectionModel::statusText(bool active)
{
    return active ? QStringLiteral("Shortcut active") : QStringLiteral("Shortcut not active");
}

void ShortcutsSectionModel::applyDictationHotkey(const DictationHotkey& hotkey)
{
    c_.speak.storeHotkey(hotkey);
    c_.hotkeys.reloadDictationHotkey();
    c_.speak.setDictationHotkeyState(c_.hotkeys.dictationHotkeyState());
}

void ShortcutsSectionModel::applyPauseHotkey(const DictationHotkey& hotkey)
{
    pauseHotkey_ = hotkey;
    c_.pauseStore.save(hotkey);
    c_.hotkeys.reloadPauseHotkey();
    pauseHotkeyRegistered_ = c_.hotkeys.isPauseHotkeyRegistered();
    pauseHotkeyState_ = c_.hotkeys.pauseHotkeyState();
    syncRecorders();
    emit changed();
    c_.speak.setDictationHotkeyState(c_.hotkeys.dictationHotkeyState());
}

void ShortcutsSectionModel::reloadPauseState()
{
    pauseHotkeyRegistered_ = c_.hotkeys.isPauseHotkeyRegistered();
    pauseHotkey_ = c_.pauseStore.load();
    pauseHotkeyState_ = c_.hotkeys.pauseHotkeyState();
    syncRecorders();
    emit changed();
}

void ShortcutsSectionModel::syncRecorders()
{
    speakRecorder_.setCurrent(c_.speak.dictationSettings().hotkey);
    listenRecorder_.setCurrent(pauseHotkey_);
}

} // namespace kelvara
