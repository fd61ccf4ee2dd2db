#include "core/library/MeetingDetectionHooks.h"

#include "core/detection/CalendarService.h"

namespace kelvara {

CalendarServiceTitleSource& CalendarServiceTitleSource::shared()
{
    static CalendarServiceTitleSource source;
    return source;
}

std::optional<QString> CalendarServiceTitleSource::currentEventTitle()
{
    const auto event = CalendarService::shared().currentOrNextEvent();
    if (!event)
        return std::nullopt;
    return event->title;
}

NoCallEndCountdown& NoCallEndCountdown::shared()
{
    static NoCallEndCountdown countdown;
    return countdown;
}

} // namespace kelvara
