/*
 * Maps the browser-automation status to what the web-meetings row shows, and lets the detection
 * section read and set the auto-record switch through the settings services. The row is rebuilt
 * from the current status on every read. pressWebMeetingsButton() asks for that same row, so the
 * action taken always matches the button the row offers at that moment. Status changes from the
 * permission service reach the view as this model's changed signal.
 */
#include "core/settings/DetectionSectionModel.h"

namespace kelvara {

WebMeetingsRow WebMeetingsRow::make(const WebMeetingDetectionStatus& status)
{
    using Kind = WebMeetingDetectionStatus::Kind;
    switch (status.kind) {
    case Kind::active:
        // Access is granted and the check runs now, so no button is offered.
        return {QStringLiteral("checkmark.circle.fill"), ShellColor::brandTeal, QStringLiteral("Web meetings: Active"),
                QStringLiteral("Browser access granted. Meet and Teams tabs are detected from the page URL."), Button::none};
    case Kind::unknown:
        // The status is unknown but Firefox access is already allowed: the row is teal as granted
        // and only waits for Firefox to be open.
        if (status.firefoxAllowed)
            return {QStringLiteral("checkmark.circle.fill"), ShellColor::brandTeal, QStringLiteral("Web meetings: Checks when Firefox is open"),
                    QStringLiteral("Browser access granted. Meet and Teams tabs are detected from the page URL while Firefox is open."),
                    Button::none};
        // Unknown and not allowed: a neutral globe icon and no button, because nothing can be
        // asked until a browser is open.
        return {QStringLiteral("globe"), ShellColor::secondary, QStringLiteral("Web meetings: Checks when your browser is open"),
                QStringLiteral("Meet and Teams in a browser need browser access to be detected. Open your browser to check."),
                Button::none};
    case Kind::off:
        // Off, but the prompt can still be shown; the button triggers it.
        if (status.canPrompt)
            return {QStringLiteral("exclamationmark.circle.fill"), ShellColor::orange,
                    QStringLiteral("Web meetings: Off (browser access not granted)"),
                    QStringLiteral("Google Meet and Teams in a browser need browser access to be detected. Kelvara will ask you first."),
                    Button::enableBrowserDetection};
        // Off, no prompt available and not declined means the browser's tabs cannot be read; the
        // browser is named when known, otherwise "this browser".
        if (!status.declined) {
            const QString browser = status.unreadableBrowser.isEmpty() ? QStringLiteral("this browser") : status.unreadableBrowser;
            return {QStringLiteral("exclamationmark.circle.fill"), ShellColor::orange,
                    QStringLiteral("Web meetings: Off (browser tabs can't be read)"),
                    QStringLiteral("Kelvara can't read %1's tabs. Meet and Teams tabs are detected in Firefox.").arg(browser),
                    Button::none};
        }
        // Off after a refusal: the row offers to ask again.
        return {QStringLiteral("exclamationmark.circle.fill"), ShellColor::orange,
                QStringLiteral("Web meetings: Off (browser access not granted)"),
                QStringLiteral("Browser access was declined. Ask again to let Kelvara detect Meet and Teams in Firefox."),
                Button::askAgain};
    }
    // Reached only for a kind outside the listed cases, and gives a default row with no button.
    return {};
}

QString WebMeetingsRow::buttonTitle(Button button)
{
    // Button::none has no title and gives an empty string.
    switch (button) {
    case Button::enableBrowserDetection:
        return QStringLiteral("Enable Browser Detection");
    case Button::askAgain:
        return QStringLiteral("Ask Again");
    case Button::none:
        break;
    }
    return {};
}

DetectionSectionModel::DetectionSectionModel(const SettingsServices& services, QObject* parent) : QObject(parent), services_(services)
{
    // Without a permission service no status signal is connected, and the row shows the unknown
    // status.
    if (services_.browserPermission)
        connect(services_.browserPermission, &BrowserAutomationPermissionService::statusChanged, this, &DetectionSectionModel::changed);
}

// When no getter is wired, the switch reads as on.
bool DetectionSectionModel::autoRecordEnabled() const { return services_.autoRecordEnabled ? services_.autoRecordEnabled() : true; }

void DetectionSectionModel::setAutoRecordEnabled(bool enabled)
{
    if (services_.setAutoRecordEnabled)
        services_.setAutoRecordEnabled(enabled);
    // Emits even when no setter is wired.
    emit changed();
}

WebMeetingsRow DetectionSectionModel::webMeetingsRow() const
{
    // A missing permission service is treated as the unknown status, which make() turns into the
    // neutral globe row.
    const auto status = services_.browserPermission ? services_.browserPermission->status() : WebMeetingDetectionStatus::unknown();
    return WebMeetingsRow::make(status);
}

void DetectionSectionModel::pressWebMeetingsButton()
{
    // Recomputes the row from the current status, so the action taken is the one the row offers
    // now.
    switch (webMeetingsRow().button) {
    case WebMeetingsRow::Button::enableBrowserDetection:
        if (services_.browserPermission)
            services_.browserPermission->requestAccessTriggeringPrompt();
        break;
    case WebMeetingsRow::Button::askAgain:
        if (services_.browserPermission)
            services_.browserPermission->askAgain();
        break;
    case WebMeetingsRow::Button::none:
        break;
    }
}

} // namespace kelvara
