/*
 * Supplies the shared default implementations of the meeting service's call-detection hooks, each
 * a function-local static made on first use. The calendar source answers from CalendarService's
 * current or next event. The countdown forwards a stop to whichever detector was last stored in
 * its atomic pointer and does nothing while none is stored.
 */
#include "core/library/MeetingDetectionHooks.h"

#include "core/common/CalendarService.h"

namespace kelvara {

CalendarServiceTitleSource& CalendarServiceTitleSource::shared()
{
    static CalendarServiceTitleSource source;
    return source;
}

std::optional<QString> CalendarServiceTitleSource::currentEventTitle()
{
    const auto event = CalendarService::shared().currentOrNextEvent();
    // No current or next event: there is no title to offer.
    if (!event)
        return std::nullopt;
    return event->title;
}

MeetingDetectorCallEndCountdown& MeetingDetectorCallEndCountdown::shared()
{
    static MeetingDetectorCallEndCountdown countdown;
    return countdown;
}

void MeetingDetectorCallEndCountdown::userDidStopRecording()
{
    // The pointer is loaded once, so a detector unregistered concurrently is either called or
    // skipped, never half-read.
    if (CallEndCountdown* detector = detector_.load())
        detector->userDidStopRecording();
}

NoCallEndCountdown& NoCallEndCountdown::shared()
{
    static NoCallEndCountdown countdown;
    return countdown;
}

} // namespace kelvara
