#include "core/detection/BrowserTabAccess.h"

#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/detection/MeetingApps.h"
#include "platform/browser/BrowserTabReader.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace kelvara::BrowserTabAccess {

namespace {

// The sources with a read under way. A read may hang for good (a session file on a file system that
// stopped answering, a FIFO): each source gets at most one, and the polls after it skip that source
// until it comes back, so a hung read holds one worker and never fills the task pool.
std::mutex inFlightMutex;
std::set<std::pair<const BrowserTabReader*, QString>> inFlight;

bool claim(const BrowserTabReader& reader, const QString& bundleID)
{
    std::lock_guard lock(inFlightMutex);
    return inFlight.emplace(&reader, bundleID).second;
}

void release(const BrowserTabReader& reader, const QString& bundleID)
{
    std::lock_guard lock(inFlightMutex);
    inFlight.erase({&reader, bundleID});
}

} // namespace

std::optional<QString> readBounded(BrowserTabReader& reader, Clock& clock, const QString& bundleID, qint64 timeoutMs)
{
    if (!claim(reader, bundleID))
        return std::nullopt;
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<QString> url;
    };
    auto box = std::make_shared<Box>();
    // The read runs apart so that a reader stuck on a slow file system cannot hold the caller.
    runTask([box, &reader, bundleID] {
        std::optional<QString> url;
        try {
            url = reader.activeTabURL(bundleID);
        } catch (...) {
        }
        release(reader, bundleID);
        {
            std::lock_guard lock(box->mutex);
            box->url = std::move(url);
            box->done = true;
        }
        box->cv.notify_all();
    });
    std::unique_lock lock(box->mutex);
    if (!clock.waitUntil(lock, box->cv, clock.elapsedMs() + timeoutMs, [&] { return box->done; }))
        return std::nullopt;
    return box->url;
}

std::optional<TabMeeting> firstMeeting(BrowserTabReader& reader, Clock& clock, const std::vector<QString>& browsers,
                                       qint64 timeoutMs)
{
    for (const QString& browser : browsers) {
        const auto url = readBounded(reader, clock, browser, timeoutMs);
        if (!url)
            continue;
        if (const auto service = MeetingApps::matchURL(*url))
            return TabMeeting{*url, *service, browser};
    }
    return std::nullopt;
}

void findMeeting(BrowserTabReader& reader, Clock& clock, std::vector<QString> browsers, qint64 timeoutMs,
                 std::function<void(const QString&, const QString&)> onFound)
{
    runTask([&reader, &clock, browsers = std::move(browsers), timeoutMs, onFound = std::move(onFound)] {
        const auto meeting = firstMeeting(reader, clock, browsers, timeoutMs);
        if (!meeting)
            return;
        onMain([onFound, meeting] { onFound(meeting->serviceName, meeting->browserID); });
    });
}

} // namespace kelvara::BrowserTabAccess
