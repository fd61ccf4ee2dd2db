/*
 * Binds every settings operation to the process's shared services and stores. Owner pointers are
 * taken once here. Most operations are lambdas that look up the shared instance on each call, so
 * they reach that instance as it is when called. The clipboard, folder chooser, canWrite and
 * openDirectory keep their empty values, and the support and version strings are read once and
 * copied in.
 */
#include "core/settings/SettingsServices.h"

#include "core/capture/MicrophoneManager.h"
#include "core/capture/PermissionManager.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/common/SettingsLinks.h"
#include "core/detection/MeetingDetector.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "core/dictation/DictationSettingsStore.h"
#include "core/dictation/HotkeyManager.h"
#include "core/dictation/PauseHotkeyStore.h"
#include "core/dictation/TextInsertionService.h"
#include "core/library/ProjectService.h"
#include "core/llm/AppleIntelligenceAvailabilityChecker.h"
#include "core/settings/SpeakSectionModel.h"
#include "core/shell/FeedbackSubmissionService.h"
#include "core/shell/SupportService.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/VocabularyStore.h"
#include "platform/audio/AudioPlatform.h"

namespace kelvara {

SettingsServices SettingsServices::live()
{
    SettingsServices s;
    s.defaults = &DefaultsStore::shared();
    s.mics = &MicrophoneManager::shared();
    s.browserPermission = &BrowserAutomationPermissionService::shared();
    s.modelDownload = &ModelDownloadService::shared();
    s.vocabulary = &VocabularyStore::shared();

    s.allProjects = [] { return ProjectService::shared().allProjects(); };
    s.createProject = [](const QString& name, const QString& path) { return ProjectService::shared().createProject(name, path); };
    s.deleteProject = [](const QUuid& id) { ProjectService::shared().deleteProject(id); };

    s.loadDictationSettings = [] { return DictationSettingsStore::standard().load(); };
    s.accessibilityStatus = [] { return AccessibilityPermissionService::shared().currentStatus(); };
    s.dictationHotkeyState = [] { return HotkeyManager::shared().dictationHotkeyState(); };
    s.isPauseHotkeyRegistered = [] { return HotkeyManager::shared().isPauseHotkeyRegistered(); };
    s.loadPauseHotkey = [] { return PauseHotkeyStore::standard().load(); };
    s.pauseHotkeyState = [] { return HotkeyManager::shared().pauseHotkeyState(); };
    // Both hotkey signals run the same callback; with context as the receiver, Qt drops the
    // connections when context is destroyed and runs the callback in context's thread.
    s.followHotkeyStates = [](QObject* context, std::function<void()> changed) {
        QObject::connect(&HotkeyManager::shared(), &HotkeyManager::dictationHotkeyStateChanged, context, changed);
        QObject::connect(&HotkeyManager::shared(), &HotkeyManager::pauseHotkeyStateChanged, context, changed);
    };
    s.notesEngine = [] { return AppSetting::load().notesEngine; };
    s.microphoneStatus = [] { return AudioPlatform::permissionProbe().microphoneStatus(); };
    s.checkSystemAudioAuthorized = [] { return PermissionManager::shared().checkSystemAudioAuthorized(); };

    // The record is stored before focus following starts, and following starts only when Speak is
    // enabled; saving a disabled record does not stop it here.
    s.saveDictationSettings = [](const DictationSettings& settings) {
        DictationSettingsStore::standard().save(settings);
        if (settings.isEnabled)
            TextInsertionService::followFocus();
    };
    s.savePauseHotkey = [](const DictationHotkey& hotkey) { PauseHotkeyStore::standard().save(hotkey); };
    s.reloadDictationHotkey = [] { HotkeyManager::shared().reloadDictationHotkey(); };
    s.reloadPauseHotkey = [] { HotkeyManager::shared().reloadPauseHotkey(); };
    s.onDeviceModelAvailability = [] { return AppleIntelligenceAvailabilityChecker::current(); };
    s.checkLMStudioReachable = [](std::function<void(bool)> answer) {
        // The reachability probe runs as a worker task, and onMain hands the result back to the
        // main thread for answer.
        runTask([answer = std::move(answer)] {
            const bool reachable = SpeakSectionModel::isLMStudioReachable(DatabaseManager::shared());
            onMain([answer, reachable] { answer(reachable); });
        });
    };
    s.requestMicrophoneAccess = [](std::function<void()> done) {
        // The granted flag is dropped: done only learns that the request finished, and an empty
        // done is skipped.
        PermissionManager::shared().ensureMicrophonePermission([done = std::move(done)](bool) {
            if (done)
                done();
        });
    };
    s.requestAccessibility = [] { return AccessibilityPermissionService::shared().requestPermission(); };
    s.openSettingsLink = [](const QString& url) { SettingsLinks::open(url); };

    s.autoRecordEnabled = [] { return MeetingDetector::shared().autoRecordEnabled(); };
    s.setAutoRecordEnabled = [](bool on) { MeetingDetector::shared().setAutoRecordEnabled(on); };
    // The permissions rows ask this before they add an Open Settings button.
    s.canOpenSettingsLink = [](const QString& url) { return SettingsLinks::canOpen(url); };

    s.feedbackAvailable = [] { return FeedbackSubmissionService::isAvailable(); };
    // Each report goes through the shared transport and support service to the build's endpoint;
    // the caller sees the outcome as submit returning or throwing.
    s.submitFeedback = [](const QString& message, const QString& reply, bool diagnostics) {
        FeedbackSubmissionService::submit(message, reply, diagnostics, NetworkFeedbackTransport::shared(), SupportService::shared(),
                                          FeedbackSubmissionService::endpoint());
    };
    // Copied when the services are bound; later changes in the support service do not show here.
    s.supportEmail = SupportService::shared().supportEmail();
    s.appVersion = SupportService::shared().appVersion();
    s.appBuild = SupportService::shared().appBuild();
    return s;
}

} // namespace kelvara
