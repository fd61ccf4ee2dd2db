/*
 * Builds the three permission rows of the settings from the view model's current values and
 * carries out their buttons. Each call rebuilds a row, so a row is a snapshot. Its handlers run
 * later through guarded pointers and write new statuses back into the view, whose changed signal
 * this section passes on. An Open Settings button appears only where the services say the link can
 * be opened.
 */
#include "core/settings/PermissionsSectionModel.h"

#include "core/capture/PermissionManager.h"
#include "core/settings/SettingsViewModel.h"

#include <QPointer>

namespace kelvara {

PermissionsSectionModel::PermissionsSectionModel(SettingsViewModel& view, const SettingsServices& services, QObject* parent)
    : QObject(parent), view_(view), services_(services)
{
    // Signal to signal: every change of the shared view state, including the ones the handlers
    // below cause, is emitted again as this section's changed.
    connect(&view_, &SettingsViewModel::changed, this, &PermissionsSectionModel::changed);
}

QString PermissionsSectionModel::micStatusText(MicrophoneAuthorization status)
{
    // Denied and authorized both leave the switch and take the text after it; that closing return
    // also covers any value outside the enumerators.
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
    // The desktop's accessibility switch is simply off: nothing was taken back from Kelvara.
    case S::revoked: return QStringLiteral("Off");
    case S::restricted: return QStringLiteral("Restricted");
    }
    return QStringLiteral("Unknown");
}

// The order is fixed as microphone, system audio, Accessibility, and each row is built anew from
// the view's present values.
std::vector<PermissionRow> PermissionsSectionModel::rows() { return {microphoneRow(), systemAudioRow(), accessibilityRow()}; }

void PermissionsSectionModel::addSettingsAction(std::vector<PermissionRow::Action>& actions, const QString& url) const
{
    // An empty check counts as a link that cannot open, so no button is added at all.
    if (!services_.canOpenSettingsLink || !services_.canOpenSettingsLink(url))
        return;
    // The lambda copies the open function and the url, so a later press never reads services_
    // again; an empty open function makes the press do nothing.
    actions.push_back({QStringLiteral("Open Settings"), [open = services_.openSettingsLink, url] {
                           if (open)
                               open(url);
                       }});
}

PermissionRow PermissionsSectionModel::microphoneRow()
{
    const MicrophoneAuthorization status = view_.micStatus();
    PermissionRow row{QStringLiteral("Mic"),
                      QStringLiteral("mic.fill"),
                      QStringLiteral("mic.slash"),
                      status == MicrophoneAuthorization::authorized,
                      micStatusText(status),
                      QStringLiteral("Needed to capture your voice in meeting recordings and Speak."),
                      {}};
    // Only the request and open-settings answers add a button; any other answer leaves the row
    // without buttons.
    const auto action = PermissionManager::micAction(status);
    if (action == PermissionManager::MicPermissionAction::requestAccess) {
        // The QPointer turns a press after this section is destroyed into a no-op rather than a
        // call through a dangling this.
        row.actions.push_back({QStringLiteral("Request Access"), [self = QPointer<PermissionsSectionModel>(this)] {
                                   if (self)
                                       self->requestMicrophoneAccess();
                               }});
    } else if (action == PermissionManager::MicPermissionAction::openSystemSettings) {
        addSettingsAction(row.actions, PermissionManager::microphoneSettingsURL);
    }
    return row;
}

PermissionRow PermissionsSectionModel::systemAudioRow()
{
    // The status text is fixed; whether the row counts as granted comes from the view's last
    // system-audio check, which reads true until a check answers.
    PermissionRow row{QStringLiteral("System Audio"),
                      QStringLiteral("speaker.wave.2"),
                      QStringLiteral("speaker.slash"),
                      view_.sysAudioAuth(),
                      QStringLiteral("Not granted"),
                      QStringLiteral("Captures other participants' voices in meetings (no video is recorded). Needs a "
                                     "running sound server with an output device."),
                      {}};
    addSettingsAction(row.actions, PermissionManager::systemAudioSettingsURL);
    return row;
}

PermissionRow PermissionsSectionModel::accessibilityRow()
{
    const DictationAccessibilityPermissionStatus status = view_.dictationAccessibilityStatus();
    PermissionRow row{QStringLiteral("Accessibility"),
                      QStringLiteral("accessibility"),
                      QStringLiteral("exclamationmark.shield.fill"),
                      allowsDictation(status),
                      accessibilityBadgeText(status),
                      QStringLiteral("Lets Speak type what you dictate into other apps."),
                      {}};
    const QPointer<PermissionsSectionModel> self(this);
    // Button order is Request Access, then Open Settings when the link can open, then Refresh; all
    // three capture the same guarded pointer.
    row.actions.push_back({QStringLiteral("Request Access"), [self] {
                               if (self)
                                   self->requestAccessibility();
                           }});
    addSettingsAction(row.actions, DictationPermissionContract::defaultAccessibilitySettingsURL().toString());
    row.actions.push_back({QStringLiteral("Refresh"), [self] {
                               if (self)
                                   self->refreshAccessibility();
                           }});
    return row;
}

void PermissionsSectionModel::requestMicrophoneAccess()
{
    if (!services_.requestMicrophoneAccess)
        return;
    // The answer comes later, so the callback holds a guarded view pointer and a copy of the
    // status reader, and it re-reads the status once the request is decided.
    QPointer<SettingsViewModel> view(&view_);
    services_.requestMicrophoneAccess([view, status = services_.microphoneStatus] {
        if (view && status)
            view->setMicStatus(status());
    });
}

void PermissionsSectionModel::requestAccessibility()
{
    // Synchronous: the request returns the new status at once, and storing it emits changed.
    if (services_.requestAccessibility)
        view_.setDictationAccessibilityStatus(services_.requestAccessibility());
}

void PermissionsSectionModel::refreshAccessibility()
{
    // With no reader bound, nothing is stored and no signal is emitted.
    if (services_.accessibilityStatus)
        view_.setDictationAccessibilityStatus(services_.accessibilityStatus());
}

} // namespace kelvara
