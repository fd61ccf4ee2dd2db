#pragma once

#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/dictation/DictationTypes.h"
#include "core/llm/AppleIntelligenceAvailability.h"
#include "core/dictation/HotkeyRules.h"
#include "core/store/DictationHotkey.h"
#include "core/store/DictationSettings.h"
#include "core/store/Project.h"
#include "core/store/StoredEnums.h"
#include "platform/audio/AudioPermissionProbe.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class Clipboard;
class DefaultsStore;
class FolderChooser;
class MicrophoneManager;
class ModelDownloadService;
class VocabularyStore;

// What the settings read and write, each through the service or store that owns the value. The
// application binds them to the process's shared services (live()); tests give their own. An
// operation left empty does nothing and reads as its type's empty value.
struct SettingsServices {
    // --- Owners the sections observe or edit directly (may be null) ---
    DefaultsStore* defaults = nullptr;
    MicrophoneManager* mics = nullptr;
    BrowserAutomationPermissionService* browserPermission = nullptr;
    ModelDownloadService* modelDownload = nullptr;
    VocabularyStore* vocabulary = nullptr;
    Clipboard* clipboard = nullptr;
    // The directory chooser of the add-folder card; installed by the widget layer.
    FolderChooser* folderChooser = nullptr;

    // --- Folders ---
    std::function<std::vector<Project>()> allProjects;
    // Nothing when the folder was not stored.
    std::function<std::optional<Project>(const QString& name, const QString& folderPath)> createProject;
    std::function<void(const QUuid&)> deleteProject;
    // Whether this process may write into a directory; access(2) when empty.
    std::function<bool(const QString&)> canWrite;
    // Opens a directory in the file manager.
    std::function<void(const QString& directory)> openDirectory;

    // --- Speak, shortcuts and permissions (read on appear and activation) ---
    std::function<DictationSettings()> loadDictationSettings;
    std::function<DictationAccessibilityPermissionStatus()> accessibilityStatus;
    std::function<DictationHotkeyRegistrationState()> dictationHotkeyState;
    std::function<bool()> isPauseHotkeyRegistered;
    std::function<DictationHotkey()> loadPauseHotkey;
    std::function<DictationHotkeyRegistrationState()> pauseHotkeyState;
    // Runs changed (on the main thread, for as long as context lives) whenever a shortcut's state
    // changes by itself, as when the desktop answers a registration.
    std::function<void(QObject* context, std::function<void()> changed)> followHotkeyStates;
    std::function<NotesEngine()> notesEngine;
    std::function<MicrophoneAuthorization()> microphoneStatus;
    // Blocks while it asks the sound server; run off the main thread.
    std::function<bool()> checkSystemAudioAuthorized;

    // --- Speak, shortcuts and permissions (written by their sections) ---
    // Stores the whole Speak record (its four keys).
    std::function<void(const DictationSettings&)> saveDictationSettings;
    std::function<void(const DictationHotkey&)> savePauseHotkey;
    // Register a shortcut again from its store; the Listen one then registers Speak again too.
    std::function<void()> reloadDictationHotkey;
    std::function<void()> reloadPauseHotkey;
    std::function<AppleIntelligenceAvailability()> onDeviceModelAvailability;
    // Asks whether the configured LM Studio server answers; answer runs once on the main thread.
    std::function<void(std::function<void(bool reachable)> answer)> checkLMStudioReachable;
    // Asks for the microphone; done runs on the main thread once it is decided.
    std::function<void(std::function<void()> done)> requestMicrophoneAccess;
    // Asks for Accessibility and answers the status after the request.
    std::function<DictationAccessibilityPermissionStatus()> requestAccessibility;
    std::function<void(const QString& url)> openSettingsLink;

    // --- Meeting detection ---
    std::function<bool()> autoRecordEnabled;
    std::function<void(bool)> setAutoRecordEnabled;
    // Whether a settings link leads anywhere on this desktop.
    std::function<bool(const QString& url)> canOpenSettingsLink;

    // --- Feedback ---
    // Whether this build names a feedback service and a support address.
    std::function<bool()> feedbackAvailable;
    // Sends one report; returns on success, throws on any failure. Blocks; worker threads only.
    std::function<void(const QString& message, const QString& replyEmail, bool includeDiagnostics)> submitFeedback;
    QString supportEmail;
    QString appVersion;
    QString appBuild;

    // Every operation bound to the process's shared services.
    static SettingsServices live();
};

} // namespace kelvara
