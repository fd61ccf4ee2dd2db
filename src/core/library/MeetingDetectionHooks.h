#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// What the meeting service asks of call detection, which plugs its own answers in at start-up.
// Until it does, the defaults below stand in.

// The title of a calendar event happening now, for a meeting started without a title.
class CalendarTitleSource {
public:
    virtual ~CalendarTitleSource() = default;
    // The current or next event's title, when there is one with a title. Any thread.
    virtual std::optional<QString> currentEventTitle() = 0;
};

// The call-end countdown that a stop request cancels.
class CallEndCountdown {
public:
    virtual ~CallEndCountdown() = default;
    // The user ended the recording: cancel the countdown if one runs. Main thread.
    virtual void userDidStopRecording() = 0;
};

// Asks the calendar service, which answers nothing while no calendar access is held.
class CalendarServiceTitleSource : public CalendarTitleSource {
public:
    static CalendarServiceTitleSource& shared();
    std::optional<QString> currentEventTitle() override;
};

// The meeting detector's countdown, looked up when a stop arrives rather than when the meeting
// service is built, so neither shared service constructs the other.
class MeetingDetectorCallEndCountdown : public CallEndCountdown {
public:
    static MeetingDetectorCallEndCountdown& shared();
    void userDidStopRecording() override;
};

// No call detection: nothing to cancel.
class NoCallEndCountdown : public CallEndCountdown {
public:
    static NoCallEndCountdown& shared();
    void userDidStopRecording() override {}
};

} // namespace kelvara
