#pragma once

#include "core/settings/ConsentSectionModel.h"
#include "core/settings/DetectionSectionModel.h"
#include "core/settings/DictionarySectionModel.h"
#include "core/settings/FeedbackSectionModel.h"
#include "core/settings/FoldersSectionModel.h"
#include "core/settings/SpeechModelRow.h"
#include "core/settings/SettingsServices.h"

#include <QObject>

#include <memory>
#include <optional>

namespace kelvara {

class PermissionsSectionModel;
class ShortcutsSectionModel;
class SpeakSectionModel;

// The settings tab's shared state: every value is a copy read from its owner when the model is
// created and again when the tab appears; permission and shortcut state is read again whenever the
// application becomes active. Sections write through to the owners. Main thread only.
class SettingsViewModel : public QObject {
    Q_OBJECT
public:
    explicit SettingsViewModel(SettingsServices services, QObject* parent = nullptr);
    ~SettingsViewModel() override;

    // The tab was shown: re-reads folders, Speak settings, shortcut and permission state and the
    // notes engine; starts a system-audio check.
    void onAppear();
    // The application became active: re-reads permission and shortcut state only (not folders,
    // vocabulary, name, export format or engine).
    void onAppActivated();
    // Recomputes the Speak clean-up caption.
    void refreshCleanupAvailability();

    const SettingsServices& services() const { return services_; }

    // --- Sections with state of their own ---
    DetectionSectionModel& detection() { return *detection_; }
    ConsentSectionModel& consent() { return *consent_; }
    SpeechModelSectionModel& speechModel() { return *speechModel_; }
    DictionarySectionModel& dictionary() { return *dictionary_; }
    FoldersSectionModel& folders() { return *folders_; }
    FeedbackSectionModel& feedback() { return *feedback_; }
    SpeakSectionModel& speak() { return *speak_; }
    ShortcutsSectionModel& shortcuts() { return *shortcuts_; }
    PermissionsSectionModel& permissions() { return *permissions_; }

    // --- Shared state ---
    bool sysAudioAuth() const { return sysAudioAuth_; }
    const DictationSettings& dictationSettings() const { return dictationSettings_; }
    void setDictationSettings(const DictationSettings& settings);
    DictationAccessibilityPermissionStatus dictationAccessibilityStatus() const { return dictationAccessibilityStatus_; }
    void setDictationAccessibilityStatus(DictationAccessibilityPermissionStatus status);
    const DictationHotkeyRegistrationState& dictationHotkeyState() const { return dictationHotkeyState_; }
    void setDictationHotkeyState(const DictationHotkeyRegistrationState& state);
    const std::optional<QString>& cleanupUnavailableCaption() const { return cleanupUnavailableCaption_; }
    void setCleanupUnavailableCaption(const std::optional<QString>& caption);
    NotesEngine selectedNotesEngine() const { return selectedNotesEngine_; }
    bool pauseHotkeyRegistered() const { return pauseHotkeyRegistered_; }
    void setPauseHotkeyRegistered(bool registered);
    const DictationHotkey& pauseHotkey() const { return pauseHotkey_; }
    void setPauseHotkey(const DictationHotkey& hotkey);
    const DictationHotkeyRegistrationState& pauseHotkeyState() const { return pauseHotkeyState_; }
    void setPauseHotkeyState(const DictationHotkeyRegistrationState& state);
    MicrophoneAuthorization micStatus() const { return micStatus_; }
    void setMicStatus(MicrophoneAuthorization status);

signals:
    // Any shared state changed.
    void changed();

private:
    void readShortcutAndPermissionState();
    void startSystemAudioCheck();

    SettingsServices services_;
    std::unique_ptr<DetectionSectionModel> detection_;
    std::unique_ptr<ConsentSectionModel> consent_;
    std::unique_ptr<SpeechModelSectionModel> speechModel_;
    std::unique_ptr<DictionarySectionModel> dictionary_;
    std::unique_ptr<FoldersSectionModel> folders_;
    std::unique_ptr<FeedbackSectionModel> feedback_;
    std::unique_ptr<SpeakSectionModel> speak_;
    std::unique_ptr<ShortcutsSectionModel> shortcuts_;
    std::unique_ptr<PermissionsSectionModel> permissions_;
    bool sysAudioAuth_ = true;
    DictationSettings dictationSettings_;
    DictationAccessibilityPermissionStatus dictationAccessibilityStatus_ = DictationAccessibilityPermissionStatus::unknown;
    DictationHotkeyRegistrationState dictationHotkeyState_;
    std::optional<QString> cleanupUnavailableCaption_;
    NotesEngine selectedNotesEngine_ = NotesEngine::appleOnDevice;
    bool pauseHotkeyRegistered_ = false;
    DictationHotkey pauseHotkey_ = DictationHotkey::commandOptionP();
    DictationHotkeyRegistrationState pauseHotkeyState_;
    MicrophoneAuthorization micStatus_ = MicrophoneAuthorization::notDetermined;
};

} // namespace kelvara
