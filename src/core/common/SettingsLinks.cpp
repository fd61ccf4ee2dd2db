/*
 * Holds one opener function behind a mutex, set by setOpener, and hands URLs to it on the main
 * thread; canOpen decides reachability, judging settings links apart from ordinary ones.
 */
#include "core/common/SettingsLinks.h"

#include "core/common/MainThread.h"
#include "core/common/DesktopSettingsPanels.h"

#include <QStandardPaths>

#include <QLoggingCategory>
#include <mutex>

Q_LOGGING_CATEGORY(lcSettingsLinks, "com.kelvara.SettingsLinks")

namespace kelvara::SettingsLinks {

namespace {
std::mutex openerMutex;
std::function<void(const QString&)>& opener()
{
    static std::function<void(const QString&)> fn;
    return fn;
}
} // namespace

void open(const QString& url)
{
    // A copy is taken under the lock, so the opener runs after the lock is released and a later
    // setOpener cannot swap it mid-call.
    std::function<void(const QString&)> fn;
    {
        std::lock_guard lock(openerMutex);
        fn = opener();
    }
    if (!fn) {
        qCInfo(lcSettingsLinks).noquote() << "No opener installed; not opening" << url;
        return;
    }
    onMain([fn, url] { fn(url); });
}

bool canOpen(const QString& url)
{
    if (!DesktopSettingsPanels::isSettingsLink(url))
        return !url.isEmpty();
    return DesktopSettingsPanels::commandFor(url, [](const QString& name) { return QStandardPaths::findExecutable(name); })
        .has_value();
}

void setOpener(std::function<void(const QString&)> fn)
{
    std::lock_guard lock(openerMutex);
    opener() = std::move(fn);
}

} // namespace kelvara::SettingsLinks
