#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelvara {

// A calendar event as its readers use it: its title and its participants' names.
struct CalendarEvent {
    struct Attendee {
        std::optional<QString> name;
    };
    std::optional<QString> title;
    std::optional<std::vector<Attendee>> attendees;
};

// The calendar lookup. This system has no calendar source and nothing asks for access, so access is
// never held and there is never a current event. Any thread.
class CalendarService {
public:
    static CalendarService& shared();

    // False: no calendar access is ever held.
    bool hasAccess() const { return false; }
    // There is no calendar source to ask: answers false and grants nothing.
    bool requestAccess();
    // Without access: nothing, at once. Never fails.
    std::optional<CalendarEvent> currentOrNextEvent() const;
};

// The strings an event adds to a transcription's context: its title when not empty, then every
// participant's name that is not empty, in order.
QStringList calendarContextStrings(const std::optional<CalendarEvent>& event);

} // namespace kelvara
