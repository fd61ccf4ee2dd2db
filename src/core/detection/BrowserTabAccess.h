#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class BrowserTabReader;
class Clock;

// Reading browsers' front tabs for web meetings, each read bounded in time.
namespace BrowserTabAccess {

struct TabMeeting {
    QString url;
    QString serviceName;
    QString browserID;
};

// The browser's front tab, or nothing when the reader has no answer within timeoutMs of the clock
// (a late answer is dropped). While an earlier read of the same reader and browser is still under
// way, answers nothing at once instead of starting another. Worker threads only.
std::optional<QString> readBounded(BrowserTabReader& reader, Clock& clock, const QString& bundleID, qint64 timeoutMs);
// Reads the browsers in order and returns the first front tab that is a web meeting. Worker
// threads only.
std::optional<TabMeeting> firstMeeting(BrowserTabReader& reader, Clock& clock, const std::vector<QString>& browsers,
                                       qint64 timeoutMs);
// firstMeeting on the task pool; onFound(serviceName, browserID) runs on the main thread when one
// is found. The reader and clock must outlive the search.
void findMeeting(BrowserTabReader& reader, Clock& clock, std::vector<QString> browsers, qint64 timeoutMs,
                 std::function<void(const QString& serviceName, const QString& browserID)> onFound);

} // namespace BrowserTabAccess

} // namespace kelvara
