/*
 * Passes clicks on desktop-notification action buttons to the component that owns each category.
 * shared() builds one instance that forwards the two meeting categories to MeetingDetector and the
 * silence category to AutoStopService. install connects to the notification source's actionInvoked
 * signal, registerCategories defines each category's buttons, and route picks the handler from the
 * category.
 */
#include "core/detection/NotificationDelegate.h"

#include "core/detection/MeetingDetector.h"
#include "core/library/AutoStopService.h"
#include "platform/notify/DesktopNotifications.h"

namespace kelvara {

NotificationDelegate& NotificationDelegate::shared()
{
    // Created on first call and never deleted, so the returned reference stays valid for the rest
    // of the program.
    static auto* delegate = new NotificationDelegate(
        DesktopNotifications::system(),
        Handlers{[](const NotificationResponse& r) { MeetingDetector::shared().handleNotificationResponse(r); },
                 [](const QString& action) { AutoStopService::shared().handleNotificationResponse(action); }});
    return *delegate;
}

NotificationDelegate::NotificationDelegate(DesktopNotifications& notifications, Handlers handlers, QObject* parent)
    : QObject(parent), notifications_(notifications), handlers_(std::move(handlers))
{
}

void NotificationDelegate::install()
{
    // Without this guard a second call would add another connection, and each click would be
    // routed twice.
    if (installed_)
        return;
    installed_ = true;
    connect(&notifications_, &DesktopNotifications::actionInvoked, this,
            [this](const QString& category, const QString& action) { route({category, action}); });
}

void NotificationDelegate::registerCategories()
{
    const auto a = [](const char* id, const QString& title) { return NotificationAction{QString::fromLatin1(id), title}; };
    notifications_.setCategoryActions(QStringLiteral("MEETING_DETECTED"),
                                      {a("COPY_NOTICE_AND_START", QStringLiteral("📋 Copy Consent Notice & Start")),
                                       a("START_RECORDING", QStringLiteral("▶ Start Without Notice"))});
    notifications_.setCategoryActions(QStringLiteral("MEETING_AUTO_STOP"),
                                      {a("KEEP_RECORDING", QStringLiteral("Keep Recording")),
                                       a("STOP_NOW", QStringLiteral("Stop Now"))});
    notifications_.setCategoryActions(QStringLiteral("AUTO_STOP_SILENCE"),
                                      {a("AUTO_STOP_KEEP", QStringLiteral("Keep Recording")),
                                       a("AUTO_STOP_NOW", QStringLiteral("Stop Now"))});
}

void NotificationDelegate::route(const NotificationResponse& response)
{
    const QString& category = response.categoryIdentifier;
    // The detector receives the whole response because it handles two categories; the auto-stop
    // handler receives only the action identifier. Any other category is ignored. Each handler is
    // checked before the call, since calling an empty std::function throws.
    if (category == QLatin1String("MEETING_DETECTED") || category == QLatin1String("MEETING_AUTO_STOP")) {
        if (handlers_.meetingDetector)
            handlers_.meetingDetector(response);
    } else if (category == QLatin1String("AUTO_STOP_SILENCE")) {
        if (handlers_.autoStop)
            handlers_.autoStop(response.actionIdentifier);
    }
}

} // namespace kelvara
