#include "core/library/MeetingDetectionHooks.h"

#include "core/detection/CalendarService.h"
#include "core/detection/MeetingDetector.h"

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

MeetingDetectorCallEndCountdown& MeetingDetectorCallEndCountdown::shared()
{
    static MeetingDetectorCallEndCountdown countdown;
    return countdown;
}

void MeetingDetectorCallEndCountdown::userDidStopRecording() { MeetingDetector::shared().userDidStopRecording(); }

NoCallEndCountdown& NoCallEndCountdown::shared()
{
    static NoCallEndCountdown countdown;
    return countdown;
}

} // namespace kelvara
