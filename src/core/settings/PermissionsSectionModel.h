#pragma once

#include "core/dictation/DictationTypes.h"
#include "core/settings/PermissionRow.h"
#include "platform/audio/AudioPermissionProbe.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace kelvara {

class AccessibilityPermissionService;
class PermissionManager;

// The permissions section of the settings: microphone, system audio and Accessibility, as rows
// with the actions that can fix a missing one. A row action whose settings pane does not exist
// here is left out. Main thread; the system-audio check runs on the task pool.
class PermissionsSectionModel : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        // The microphone's current status.
        AudioPermissionProbe& probe;
        PermissionManager& permissions;
        AccessibilityPermissionService& accessibility;
        std::function<bool(const QString&)> canOpen;
    };

    // The process's audio permissions, Accessibility service and settings links.
    static Collaborators live();
    explicit PermissionsSectionModel(Collaborators collaborators, QObject* parent = nullptr);

    MicrophoneAuthorization micStatus() const { return micStatus_; }
    bool sysAudioAuth() const { return sysAudioAuth_; }
    DictationAccessibilityPermissionStatus accessibilityStatus() const { return accessibilityStatus_; }

    // Microphone, system audio, Accessibility; their handlers act on this model while it lives.
    std::vector<PermissionRow> rows();
    PermissionRow microphoneRow();
    PermissionRow systemAudioRow();
    PermissionRow accessibilityRow();

    static QString micStatusText(MicrophoneAuthorization status);
    static QString accessibilityBadgeText(DictationAccessibilityPermissionStatus status);

    // Re-reads from the owners.
    void reloadMicStatus();
    void reloadAccessibility();
    // Probes system audio on the task pool; each answer is stored as it arrives (the last one to
    // arrive decides). Until the first answer the permission reads granted.
    void checkSystemAudio();

    // The row actions.
    void requestMicrophoneAccess();
    void requestAccessibility();

signals:
    void changed();

private:
    // The action, or nothing when its settings pane does not exist here.
    void addSettingsAction(std::vector<PermissionRow::Action>& actions, const QString& url,
                           std::function<void()> open) const;

    Collaborators c_;
    MicrophoneAuthorization micStatus_;
    bool sysAudioAuth_ = true;
    DictationAccessibilityPermissionStatus accessibilityStatus_;
};

} // namespace kelvara
