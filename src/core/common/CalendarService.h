#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

namespace kelvara {

class Clock;

// A calendar event as its readers use it: its title and its participants' names.
struct CalendarEvent {
    struct Attendee {
        std::optional<QString> name;
    };
    std::optional<QString> title;
    std::optional<std::vector<Attendee>> attendees;
    std::optional<QString> notes;
};

// Where calendar events come from. This system has none; tests give one.
class CalendarEventSource {
public:
    virtual ~CalendarEventSource() = default;
    // Asks for full access to events; the answer. Throws when the request fails.
    virtual bool requestFullAccess() = 0;
    // The events of all calendars overlapping [start, end], in the source's order.
    virtual std::vector<CalendarEvent> events(const QDateTime& start, const QDateTime& end) = 0;
};

// The calendar lookup: the event running now or starting within five minutes that looks like a
// meeting. Without an event source (this system) access is never held and there is never a
// current event. Any thread.
class CalendarService {
public:
    static inline const QStringList meetingKeywords = {
        QStringLiteral("zoom"),   QStringLiteral("meet"),     QStringLiteral("teams"),    QStringLiteral("call"),
        QStringLiteral("sync"),   QStringLiteral("standup"),  QStringLiteral("stand-up"), QStringLiteral("stand up"),
        QStringLiteral("review"), QStringLiteral("interview")};
    static constexpr int lookAheadSeconds = 300;

    static CalendarService& shared();
    // No source: nothing is ever found.
    CalendarService() = default;
    CalendarService(CalendarEventSource* source, Clock& clock) : source_(source), clock_(&clock) {}

    bool hasAccess() const { return hasAccess_.load(); }
    // True at once when access is held; otherwise asks the source and remembers its answer. A
    // failed request answers false and leaves the state as it was. Without a source: false.
    bool requestAccess();
    // Without access: nothing, without asking the source. Never fails.
    std::optional<CalendarEvent> currentOrNextEvent() const;

    // Whether an event's "<title> <notes>", lower-cased, holds a meeting keyword anywhere.
    static bool looksLikeMeeting(const CalendarEvent& event);

private:
    CalendarEventSource* source_ = nullptr;
    Clock* clock_ = nullptr;
    std::atomic<bool> hasAccess_{false};
};

// The strings an event adds to a transcription's context: its title when not empty, then every
// participant's name that is not empty, in order.
QStringList calendarContextStrings(const std::optional<CalendarEvent>& event);

} // namespace kelvara
