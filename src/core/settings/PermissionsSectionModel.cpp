#include "core/settings/PermissionsSectionModel.h"

#include "core/capture/PermissionManager.h"
#include "core/common/MainThread.h"
#include "core/common/SettingsLinks.h"
#include "core/common/TaskPool.h"
#include "core/dictation/AccessibilityPermissionService.h"
#include "platform/audio/AudioPlatform.h"

#include <QPointer>

namespace kelvara {

PermissionsSectionModel::Collaborators PermissionsSectionModel::live()
{
    return Collaborators{AudioPlatform::permissionProbe(), PermissionManager::shared(),
                         AccessibilityPermissionService::shared(), &SettingsLinks::canOpen};
}

PermissionsSectionModel::PermissionsSectionModel(Collaborators collaborators, QObject* parent)
    : QObject(parent),
      c_(std::move(collaborators)),
      micStatus_(c_.probe.microphoneStatus()),
      accessibilityStatus_(c_.accessibility.currentStatus())
{
}

QString PermissionsSectionModel::micStatusText(MicrophoneAuthorization status)
{
    switch (status) {
    case MicrophoneAuthorization::notDetermined: return QStringLiteral("Not set");
    case MicrophoneAuthorization::restricted: return QStringLiteral("Restricted");
    case MicrophoneAuthorization::denied:
    case MicrophoneAuthorization::authorized: break;
    }
    return QStringLiteral("Denied");
}

QString PermissionsSectionModel::accessibilityBadgeText(DictationAccessibilityPermissionStatus status)
{
    using S = DictationAccessibilityPermissionStatus;
    switch (status) {
    case S::unknown: return QStringLiteral("Unknown");
    case S::notDetermined: return QStringLiteral("Not set");
    case S::granted: return QStringLiteral("Granted");
    case S::denied: return QStringLiteral("Denied");
    case S::revoked: return QStringLiteral("Revoked");
    case S::restricted: return QStringLiteral("Restricted");
    }
    return QStringLiteral("Unknown");
}

std::vector<PermissionRow> PermissionsSectionModel::rows()
{
    return {microphoneRow(), systemAudioRow(), accessibilityRow()};
}

void PermissionsSectionModel::addSettingsAction(std::vector<PermissionRow::Action>& actions, const QString& url,
                                                std::function<void()> open) const
{
    if (c_.canOpen && c_.canOpen(url))
        actions.push_back({QStringLiteral("Open System Settings"), std::move(open)});
}

PermissionRow PermissionsSectionModel::microphoneRow()
{
    PermissionRow row{QStringLiteral("Mic"),
                      QStringLiteral("mic.fill"),
                      QStringLiteral("mic.slash"),
                      micStatus_ == MicrophoneAuthorization::authorized,
                      micStatusText(micStatus_),
                      QStringLiteral("Needed to capture your voice in meeting recordings and Speak."),
                      {}};
    const auto action = PermissionManager::micAction(micStatus_);
    if (action == PermissionManager::MicPermissionAction::requestAccess) {
        row.actions.push_back({QStringLiteral("Request Access"), [self = QPointer<PermissionsSectionModel>(this)] {
                                   if (self)
                                       self->requestMicrophoneAccess();
                               }});
    } else if (action == PermissionManager::MicPermissionAction::openSystemSettings) {
        addSettingsAction(row.actions, PermissionManager::microphoneSettingsURL,
                          [&permissions = c_.permissions] { permissions.openMicrophoneSystemSettings(); });
    }
    return row;
}

PermissionRow PermissionsSectionModel::systemAudioRow()
{
    PermissionRow row{QStringLiteral("System Audio"),
                      QStringLiteral("speaker.wave.2"),
                      QStringLiteral("speaker.slash"),
                      sysAudioAuth_,
                      QStringLiteral("Not granted"),
                      QStringLiteral("Captures other participants' voices in meetings (no video is recorded). Turn on "
                                     "Kelvara under Screen & System Audio Recording."),
                      {}};
    addSettingsAction(row.actions, PermissionManager::systemAudioSettingsURL,
                      [&permissions = c_.permissions] { permissions.openSystemAudioSystemSettings(); });
    return row;
}

PermissionRow PermissionsSectionModel::accessibilityRow()
{
    PermissionRow row{QStringLiteral("Accessibility"),
                      QStringLiteral("accessibility"),
                      QStringLiteral("exclamationmark.shield.fill"),
                      allowsDictation(accessibilityStatus_),
                      accessibilityBadgeText(accessibilityStatus_),
                      QStringLiteral("Lets Speak type what you dictate into other apps."),
                      {}};
    const QPointer<PermissionsSectionModel> guard(this);
    row.actions.push_back({QStringLiteral("Request Access"), [guard] {
                               if (guard)
                                   guard->requestAccessibility();
                           }});
    addSettingsAction(row.actions, c_.accessibility.settingsDeepLinkPath(),
                      [&accessibility = c_.accessibility] { accessibility.openAccessibilitySettings(); });
    row.actions.push_back({QStringLiteral("Refresh"), [guard] {
                               if (guard)
                                   guard->reloadAccessibility();
                           }});
    return row;
}

void PermissionsSectionModel::reloadMicStatus()
{
    micStatus_ = c_.probe.microphoneStatus();
    emit changed();
}

void PermissionsSectionModel::reloadAccessibility()
{
    accessibilityStatus_ = c_.accessibility.currentStatus();
    emit changed();
}

void PermissionsSectionModel::checkSystemAudio()
{
    PermissionManager* permissions = &c_.permissions;
    QPointer<PermissionsSectionModel> self(this);
    runTask([permissions, self] {
        const bool authorized = permissions->checkSystemAudioAuthorized();
        onMain([self, authorized] {
            if (!self)
                return;
            self->sysAudioAuth_ = authorized;
            emit self->changed();
        });
    });
}

void PermissionsSectionModel::requestMicrophoneAccess()
{
    QPointer<PermissionsSectionModel> self(this);
    c_.permissions.ensureMicrophonePermission([self](bool) {
        if (self)
            self->reloadMicStatus();
    });
}

void PermissionsSectionModel::requestAccessibility()
{
    accessibilityStatus_ = c_.accessibility.requestPermission();
    emit changed();
}

} // namespace kelvara
