/*
 * Fills the ShellServices callbacks with lambdas that forward to the process's shared services:
 * meetings, folders, permissions, database, speech model, consent notice, input devices, links,
 * recording and hotkeys. Each lambda looks its service up through shared() when it is called, not
 * when fromShared() runs, so the shell's models never hold the services themselves and tests can
 * swap any entry.
 */
#include "core/shell/ShellServices.h"

#include "core/dictation/HotkeyManager.h"

#include "core/capture/AudioCaptureService.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/capture/PermissionManager.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppPaths.h"
#include "core/common/SettingsLinks.h"
#include "core/library/MeetingService.h"
#include "core/library/ProjectService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"

namespace kelvara {

ShellServices ShellServices::fromShared()
{
    ShellServices s;
    s.startMeeting = [](const std::optional<QString>& title, const std::optional<QUuid>& projectId) {
        return MeetingService::shared().startMeeting(std::nullopt, title, projectId);
    };
    s.stopActiveMeeting = [] { MeetingService::shared().stopActiveMeeting(); };
    s.updateTitle = [](const QUuid& id, const QString& title) { MeetingService::shared().updateTitle(id, title); };
    s.currentMeetingId = [] { return MeetingService::shared().currentMeetingId(); };
    // An empty audio folder path is passed as no folder rather than as an empty string. The sweep
    // age comes from the meeting service's own constant.
    s.launchCleanup = [] {
        const QString audio = AppPaths::audioFolder();
        MeetingService::shared().handleAppLaunchCleanup(audio.isEmpty() ? std::nullopt : std::optional<QString>(audio),
                                                        MeetingService::orphanedAudioSweepMaxAgeDays);
    };
    s.allProjects = [] { return ProjectService::shared().allProjects(); };
    s.assignMeeting = [](const QUuid& id, const std::optional<QUuid>& project) { ProjectService::shared().assignMeeting(id, project); };
    s.syncFolders = [] { ProjectService::shared().syncFolders(); };
    s.isMicrophoneAuthorized = [] { return PermissionManager::shared().isMicrophoneAuthorized(); };
    // The completion is moved through unchanged, so the permission manager decides when and on
    // which thread it is called.
    s.ensureMicrophonePermission = [](std::function<void(bool)> done) {
        PermissionManager::shared().ensureMicrophonePermission(std::move(done));
    };
    s.checkSystemAudioAuthorized = [] { return PermissionManager::shared().checkSystemAudioAuthorized(); };
    s.databaseError = [] { return DatabaseManager::shared().initializationError(); };
    s.databaseWarning = [] { return DatabaseManager::shared().startWarning(); };
    s.initializeDatabase = [] { DatabaseManager::shared().initializeDatabase(); };
    s.retryModelDownload = [] { ModelDownloadService::shared().retry(); };
    s.noticeText = [] { return ConsentNoticeService::noticeText(); };
    // The copy goes through the shared notification panel, which is where a failed copy is
    // reported.
    s.copyConsentNotice = [](ConsentNoticeService::Occasion occasion, std::function<void(bool)> copied) {
        ConsentNoticeService::copyToClipboard(NotificationPanel::shared(), occasion, std::move(copied));
    };
    s.hasDisplayName = [] { return ConsentNoticeService::hasDisplayName(); };
    s.setDisplayName = [](const QString& name) { ConsentNoticeService::setDisplayName(name); };
    // Lookup order: the uid of the stream being recorded, matched against the listed devices. If
    // it is not listed, the uid itself is returned. When nothing is recording, the effective
    // device's name is returned. Otherwise there is none.
    s.inputDeviceName = []() -> std::optional<QString> {
        // While recording, the device the stream is on, which the server may have moved it to.
        // A source nobody may pick (a monitor) is not listed: named as the server names it.
        const QString recorded = AudioCaptureService::shared().microphoneDeviceUid();
        if (!recorded.isEmpty()) {
            for (const AudioInputDevice& device : MicrophoneManager::shared().availableDevices()) {
                if (device.uid == recorded)
                    return device.name;
            }
            return recorded;
        }
        // Only reached when the capture service reports no microphone uid, that is, when nothing
        // is recording.
        if (const auto device = MicrophoneManager::shared().effectiveDevice())
            return device->name;
        return std::nullopt;
    };
    s.openLink = [](const QString& url) { SettingsLinks::open(url); };
    s.togglePause = [] { RecordingCoordinator::shared().togglePause(); };
    // The audio tap being in use is what counts as recording the system audio.
    s.recordsSystemAudio = [] { return AudioCaptureService::shared().usingAudioTap(); };
    s.pauseHotkeyState = [] { return HotkeyManager::shared().pauseHotkeyState(); };
    return s;
}

} // namespace kelvara
