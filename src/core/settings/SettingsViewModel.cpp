/*
 * Keeps the settings tab's shared state as copies read through the services and announces every
 * change with one changed signal. Each read goes through a helper that falls back to a default
 * when the operation is empty. The constructor makes all the section models; three of them are
 * made only after the first reads, because they start from that state. After that, onAppear and
 * onAppActivated re-read the state, and the setters are how sections write new values back.
 */
#include "core/settings/SettingsViewModel.h"

#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/settings/PermissionsSectionModel.h"
#include "core/settings/ShortcutsSectionModel.h"
#include "core/settings/SpeakSectionModel.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSettingsView, "com.kelvara.SettingsView")

namespace kelvara {

namespace {
// An empty function gives the fallback instead of throwing std::bad_function_call.
template <class T>
T read(const std::function<T()>& fn, T fallback)
{
    return fn ? fn() : fallback;
}
} // namespace

// services_ is declared before every section pointer, so it has already been moved in when the
// sections take a reference to it; keep that declaration order.
SettingsViewModel::SettingsViewModel(SettingsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), detection_(std::make_unique<DetectionSectionModel>(services_)),
      consent_(std::make_unique<ConsentSectionModel>(services_)),
      speechModel_(std::make_unique<SpeechModelSectionModel>(services_.modelDownload)),
      dictionary_(std::make_unique<DictionarySectionModel>(services_)), folders_(std::make_unique<FoldersSectionModel>(services_)),
      feedback_(std::make_unique<FeedbackSectionModel>(services_))
{
    dictationSettings_ = read(services_.loadDictationSettings, DictationSettings::defaultSettings());
    dictationAccessibilityStatus_ = read(services_.accessibilityStatus, DictationAccessibilityPermissionStatus::unknown);
    dictationHotkeyState_ = read(services_.dictationHotkeyState, DictationHotkeyRegistrationState{});
    selectedNotesEngine_ = read(services_.notesEngine, NotesEngine::appleOnDevice);
    pauseHotkeyRegistered_ = read(services_.isPauseHotkeyRegistered, false);
    // The fallback is the field's own initial value, so with no loader the pause shortcut keeps
    // its default.
    pauseHotkey_ = read(services_.loadPauseHotkey, pauseHotkey_);
    pauseHotkeyState_ = read(services_.pauseHotkeyState, DictationHotkeyRegistrationState{});
    micStatus_ = read(services_.microphoneStatus, MicrophoneAuthorization::notDetermined);
    // After the reads: the shortcut recorders start from the shortcuts read above.
    speak_ = std::make_unique<SpeakSectionModel>(*this, services_);
    shortcuts_ = std::make_unique<ShortcutsSectionModel>(*this, services_);
    permissions_ = std::make_unique<PermissionsSectionModel>(*this, services_);
    if (services_.followHotkeyStates) {
        // Only the registration values are read again, not the stored pause shortcut, and one
        // changed is emitted for all three.
        services_.followHotkeyStates(this, [this] {
            dictationHotkeyState_ = read(services_.dictationHotkeyState, DictationHotkeyRegistrationState{});
            pauseHotkeyRegistered_ = read(services_.isPauseHotkeyRegistered, false);
            pauseHotkeyState_ = read(services_.pauseHotkeyState, DictationHotkeyRegistrationState{});
            emit changed();
        });
    }
}

// Defined here, where the forward-declared section types are complete, so their unique_ptrs can
// delete them.
SettingsViewModel::~SettingsViewModel() = default;

void SettingsViewModel::onAppear()
{
    // Only onAppear reloads folders, Speak settings and the notes engine. Both paths end with one
    // changed, and the system-audio answer emits again when it arrives.
    folders_->reloadProjects();
    dictationSettings_ = read(services_.loadDictationSettings, DictationSettings::defaultSettings());
    readShortcutAndPermissionState();
    if (services_.browserPermission)
        services_.browserPermission->refresh();
    selectedNotesEngine_ = read(services_.notesEngine, NotesEngine::appleOnDevice);
    refreshCleanupAvailability();
    micStatus_ = read(services_.microphoneStatus, MicrophoneAuthorization::notDetermined);
    startSystemAudioCheck();
    emit changed();
}

void SettingsViewModel::onAppActivated()
{
    readShortcutAndPermissionState();
    refreshCleanupAvailability();
    micStatus_ = read(services_.microphoneStatus, MicrophoneAuthorization::notDetermined);
    startSystemAudioCheck();
    if (services_.browserPermission)
        services_.browserPermission->refresh();
    emit changed();
}

void SettingsViewModel::refreshCleanupAvailability() { speak_->refreshCleanupAvailability(); }

void SettingsViewModel::readShortcutAndPermissionState()
{
    dictationAccessibilityStatus_ = read(services_.accessibilityStatus, DictationAccessibilityPermissionStatus::unknown);
    dictationHotkeyState_ = read(services_.dictationHotkeyState, DictationHotkeyRegistrationState{});
    pauseHotkeyRegistered_ = read(services_.isPauseHotkeyRegistered, false);
    pauseHotkey_ = read(services_.loadPauseHotkey, pauseHotkey_);
    pauseHotkeyState_ = read(services_.pauseHotkeyState, DictationHotkeyRegistrationState{});
}

void SettingsViewModel::startSystemAudioCheck()
{
    // With no checker bound, sysAudioAuth_ keeps its last value and no task starts.
    if (!services_.checkSystemAudioAuthorized)
        return;
    // Each check stores its own answer as it completes, so the last to complete decides; an
    // answer for a model that is gone is dropped.
    runTaskThen(this, services_.checkSystemAudioAuthorized, [this](bool answer) {
        // sysAudioAuth_ starts true, so until the first answer the system-audio row reads as
        // granted.
        sysAudioAuth_ = answer;
        emit changed();
    });
}

void SettingsViewModel::setDictationSettings(const DictationSettings& settings)
{
    // Like every setter below, this stores the value without comparing and always emits, so
    // setting the same value still notifies listeners.
    dictationSettings_ = settings;
    emit changed();
}

void SettingsViewModel::setDictationAccessibilityStatus(DictationAccessibilityPermissionStatus status)
{
    dictationAccessibilityStatus_ = status;
    emit changed();
}

void SettingsViewModel::setDictationHotkeyState(const DictationHotkeyRegistrationState& state)
{
    dictationHotkeyState_ = state;
    emit changed();
}

void SettingsViewModel::setCleanupUnavailableCaption(const std::optional<QString>& caption)
{
    cleanupUnavailableCaption_ = caption;
    emit changed();
}

void SettingsViewModel::setPauseHotkey(const DictationHotkey& hotkey)
{
    pauseHotkey_ = hotkey;
    emit changed();
}

void SettingsViewModel::setPauseHotkeyRegistered(bool registered)
{
    pauseHotkeyRegistered_ = registered;
    emit changed();
}

void SettingsViewModel::setPauseHotkeyState(const DictationHotkeyRegistrationState& state)
{
    pauseHotkeyState_ = state;
    emit changed();
}

void SettingsViewModel::setMicStatus(MicrophoneAuthorization status)
{
    micStatus_ = status;
    emit changed();
}

} // namespace kelvara
