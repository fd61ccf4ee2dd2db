/*
 * A calendar lookup that never has access: requestAccess logs and refuses, and currentOrNextEvent
 * answers nothing.
 */
#include "core/detection/CalendarService.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCalendarService, "com.kelvara.CalendarService")

namespace kelvara {

CalendarService& CalendarService::shared()
{
    static CalendarService service;
    return service;
}

bool CalendarService::requestAccess()
{
    qCInfo(lcCalendarService) << "No calendar source on this system; calendar access stays off";
    return false;
}

std::optional<CalendarEvent> CalendarService::currentOrNextEvent() const
{
    if (!hasAccess())
        return std::nullopt;
    return std::nullopt;
}

QStringList calendarContextStrings(const std::optional<CalendarEvent>& event)
{
    QStringList strings;
    // For example, title "Standup" with attendee names "Host", "" and none gives ["Standup",
    // "Host"].
    if (!event)
        return strings;
    if (event->title && !event->title->isEmpty())
        strings << *event->title;
    if (event->attendees) {
        for (const auto& attendee : *event->attendees) {
            if (attendee.name && !attendee.name->isEmpty())
                strings << *attendee.name;
        }
    }
    return strings;
}

} // namespace kelvara
