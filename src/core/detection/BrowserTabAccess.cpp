#include "core/detection/BrowserTabAccess.h"

#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/detection/MeetingApps.h"
#include "platform/browser/BrowserTabReader.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kelvara::BrowserTabAccess {

std::optional<QString> readBounded(BrowserTabReader& reader, Clock& clock, const QString& bundleID, qint64 timeoutMs)
{
    struct Box {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        std::optional<QString> url;
    };
    auto box = std::make_shared<Box>();
    // The read runs apart so that a reader stuck on a slow file system cannot hold the caller.
    runTask([box, &reader, bundleID] {
        auto url = reader.activeTabURL(bundleID);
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
