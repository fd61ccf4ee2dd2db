#pragma once

#include "core/capture/ConsentNoticeService.h"
#include "core/dictation/HotkeyRules.h"
#include "core/store/Meeting.h"
#include "core/store/Project.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

// What the shell's state objects call on the services, one entry per operation, so tests can
// script each answer. fromShared() binds them to the process's shared services.
struct ShellServices {
    // Meeting library.
    std::function<std::optional<Meeting>(const std::optional<QString>& title, const std::optional<QUuid>& projectId)> startMeeting;
    std::function<void()> stopActiveMeeting;
    std::function<void(const QUuid& meetingId, const QString& title)> updateTitle;
    std::function<std::optional<QUuid>()> currentMeetingId;
    // The launch clean-up over the data folder's audio with the six-day limit.
    std::function<void()> launchCleanup;

    // Folders.
    std::function<std::vector<Project>()> allProjects;
    std::function<void(const QUuid& meetingId, const std::optional<QUuid>& projectId)> assignMeeting;
    std::function<void()> syncFolders;

    // Permissions. checkSystemAudioAuthorized blocks; it is called off the main thread.
    std::function<bool()> isMicrophoneAuthorized;
    std::function<void(std::function<void(bool)>)> ensureMicrophonePermission;
    std::function<bool()> checkSystemAudioAuthorized;

    // Database: the error of the last initialisation, and a new attempt (throws on failure).
    std::function<std::optional<QString>()> databaseError;
    // What the last successful initialisation found wrong although the database opened.
    std::function<std::optional<QString>()> databaseWarning;
    std::function<void()> initializeDatabase;

    // Speech model.
    std::function<void()> retryModelDownload;

    // Consent notice and the user's name.
    std::function<QString()> noticeText;
    // Copies the notice; copied is told whether the desktop took it (where it did not, a notice
    // with a Copy says so).
    std::function<void(ConsentNoticeService::Occasion occasion, std::function<void(bool copied)> copied)> copyConsentNotice;
    std::function<bool()> hasDisplayName;
    std::function<void(const QString&)> setDisplayName;

    // The chosen input device's name, when one is known.
    std::function<std::optional<QString>()> inputDeviceName;
    // Opens a URL or settings deep link.
    std::function<void(const QString&)> openLink;
    // Pauses or resumes the running recording.
    std::function<void()> togglePause;
    // Whether the running recording has the system audio ("Them") beside the microphone; unset
    // counts as yes.
    std::function<bool()> recordsSystemAudio;
    // The Listen pause shortcut's registration: its name as the user reads it ("Ctrl+Alt+P") and
    // whether the desktop has it bound.
    std::function<DictationHotkeyRegistrationState()> pauseHotkeyState;

    static ShellServices fromShared();
};

} // namespace kelvara
