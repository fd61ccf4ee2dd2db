#pragma once

#include <QString>

#include <atomic>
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

// The meeting detector's countdown. Call detection sits above the meeting service, so the shared
// detector plugs itself in when it is made; until then no countdown can run and a stop has
// nothing to cancel. Neither shared service constructs the other.
class MeetingDetectorCallEndCountdown : public CallEndCountdown {
public:
    static MeetingDetectorCallEndCountdown& shared();
    // The detector that stops go to; it must outlive its registration (nullptr unregisters).
    void setDetector(CallEndCountdown* detector) { detector_.store(detector); }
    void userDidStopRecording() override;

private:
    std::atomic<CallEndCountdown*> detector_{nullptr};
};

// No call detection: nothing to cancel.
class NoCallEndCountdown : public CallEndCountdown {
public:
    static NoCallEndCountdown& shared();
    void userDidStopRecording() override {}
};

} // namespace kelvara
