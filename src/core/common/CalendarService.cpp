/*
 * Looks up the event running now or starting within lookAheadSeconds that looks like a meeting,
 * through an optional event source and clock. currentOrNextEvent() finds nothing until
 * requestAccess() has been granted. calendarContextStrings() turns a found event into the title
 * and names a transcription's context gets.
 */
#include "core/common/CalendarService.h"

#include "core/common/Clock.h"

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
    // A grant is remembered, so the source is not asked again.
    if (hasAccess_)
        return true;
    if (!source_) {
        qCInfo(lcCalendarService) << "No calendar source on this system; calendar access stays off";
        return false;
    }
    try {
        const bool granted = source_->requestFullAccess();
        // A refusal stores false, which leaves the next call free to ask again.
        hasAccess_ = granted;
        return granted;
    } catch (const std::exception& error) {
        qCInfo(lcCalendarService) << "Calendar access request failed:" << error.what();
        return false;
    }
}

bool CalendarService::looksLikeMeeting(const CalendarEvent& event)
{
    // A missing title or notes counts as empty; matching is by substring, so "Meeting notes"
    // matches "meet".
    const QString text = (event.title.value_or(QString()) + QLatin1Char(' ') + event.notes.value_or(QString())).toLower();
    for (const QString& keyword : meetingKeywords) {
        if (text.contains(keyword))
            return true;
    }
    return false;
}

std::optional<CalendarEvent> CalendarService::currentOrNextEvent() const
{
    if (!hasAccess() || !source_ || !clock_)
        return std::nullopt;
    const QDateTime now = clock_->now();
    // The first matching event in the source's order wins, whether it runs now or starts up to 300
    // seconds later.
    for (const CalendarEvent& event : source_->events(now, now.addSecs(lookAheadSeconds))) {
        if (looksLikeMeeting(event))
            return event;
    }
    return std::nullopt;
}

QStringList calendarContextStrings(const std::optional<CalendarEvent>& event)
{
    QStringList strings;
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
