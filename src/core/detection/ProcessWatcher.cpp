/*
 * Watches for meeting applications and browser meeting tabs, and publishes what it finds as
 * detectedApp. startWatching retains the shared RunningApplications, subscribes to its launched
 * and terminated signals and starts a Clock repeat that calls checkBrowserForMeeting; stopWatching
 * undoes each of those steps and releases the apps. A browser check picks the readable running
 * browsers on the main thread, reads their tabs on the task pool, and hands the result back to the
 * main thread. There applyBrowserMeeting opens the alert panel once per address. Delayed and
 * background callbacks hold a QPointer, so a destroyed watcher is skipped.
 */
#include "core/detection/ProcessWatcher.h"

#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/detection/BrowserTabAccess.h"
#include "core/detection/MeetingAlertPanel.h"
#include "core/detection/MeetingDetector.h"
#include "core/detection/RunningApplications.h"
#include "platform/browser/BrowserTabReader.h"

#include <QPointer>

namespace kelvara {

ProcessWatcher& ProcessWatcher::shared()
{
    // Created on the first call and never deleted. The two lambdas ask the meeting detector and
    // the permission service each time they run, so they never hold an earlier answer.
    static auto* watcher = new ProcessWatcher(Collaborators{
        Clock::system(), DefaultsStore::shared(), RunningApplications::shared(), BrowserTabReader::system(),
        MeetingAlertPanel::shared(), [] { return MeetingDetector::shared().autoRecordEnabled(); },
        [](const QString& id) { return BrowserAutomationPermissionService::shared().mayReadTabs(id); }});
    return *watcher;
}

ProcessWatcher::ProcessWatcher(Collaborators collaborators, QObject* parent) : QObject(parent), c_(std::move(collaborators)) {}

// Stopping here disconnects the signal lambdas, cancels the poll and gives back this watcher's
// share of the process table watch.
ProcessWatcher::~ProcessWatcher() { stopWatching(); }

QStringList ProcessWatcher::neverAskList(DefaultsStore& defaults) { return defaults.stringList(neverAskKey).value_or(QStringList()); }

void ProcessWatcher::setDetectedApp(const QString& name)
{
    // Emits only on a real change, so the same name published twice does not refresh bindings
    // again.
    if (detectedApp_ == name)
        return;
    detectedApp_ = name;
    emit detectedAppChanged();
}

void ProcessWatcher::startWatching()
{
    if (watching_)
        return;
    watching_ = true;
    // Paired with the release in stopWatching; the watching_ flag keeps it to one retain per
    // start.
    c_.apps.retain();
    connections_.push_back(connect(&c_.apps, &RunningApplications::launched, this, [this](const RunningApplication& app) {
        if (c_.apps.catalog().isMeetingApp(app.bundleID))
            setDetectedApp(c_.apps.catalog().friendlyName(app.bundleID));
    }));
    connections_.push_back(connect(&c_.apps, &RunningApplications::terminated, this, [this](const RunningApplication& app) {
        if (!c_.apps.catalog().isMeetingApp(app.bundleID))
            return;
        QPointer<ProcessWatcher> self(this);
        // The end is reported 0.5 * 1000 = 500 ms later. A watcher destroyed in between is skipped
        // through the QPointer.
        c_.clock.after(qint64(meetingEndedDelaySeconds * 1000), [self] {
            if (self && self->onMeetingEnded)
                self->onMeetingEnded();
        });
    }));
    QPointer<ProcessWatcher> self(this);
    // Period 8.0 * 1000 = 8000 ms. The timer id is kept so that stopWatching can cancel it.
    browserPollTimer_ = c_.clock.every(qint64(browserPollIntervalSeconds * 1000), [self] {
        if (self)
            self->checkBrowserForMeeting();
    });
}

void ProcessWatcher::stopWatching()
{
    if (!watching_)
        return;
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    if (browserPollTimer_) {
        c_.clock.cancel(*browserPollTimer_);
        browserPollTimer_.reset();
    }
    c_.apps.release();
    watching_ = false;
}

void ProcessWatcher::checkAlreadyRunningApps()
{
    // applications() is ordered by pid, so the lowest-pid meeting application wins when several
    // run. When none runs, detectedApp is left as it was.
    for (const auto& app : c_.apps.applications()) {
        if (c_.apps.catalog().isMeetingApp(app.bundleID)) {
            setDetectedApp(c_.apps.catalog().friendlyName(app.bundleID));
            return;
        }
    }
}

void ProcessWatcher::checkBrowserForMeeting()
{
    // One check at a time: a check may take 5 s per browser, longer than the poll's period.
    if (checkRunning_)
        return;
    std::vector<QString> browsers;
    // A watched browser is read only when it runs and, if a permission check is supplied, that
    // check allows it. With mayReadTabs empty, every running watched browser is read.
    for (const auto& browser : BrowserAutomationPermissionService::watchedBrowsers()) {
        if (c_.apps.isRunning(browser.bundleID) && (!c_.mayReadTabs || c_.mayReadTabs(browser.bundleID)))
            browsers.push_back(browser.bundleID);
    }
    if (browsers.empty())
        return;
    // Taken here, on the main thread, where the switch lives.
    const bool enabled = c_.autoRecordEnabled ? c_.autoRecordEnabled() : true;
    // Cleared only by the main-thread reply below, which is what keeps checks from overlapping.
    checkRunning_ = true;
    QPointer<ProcessWatcher> self(this);
    // Pointers to the collaborators are copied instead of this, so the worker never touches the
    // watcher; the collaborators must outlive the task.
    BrowserTabReader* reader = &c_.tabs;
    Clock* clock = &c_.clock;
    runTask([self, reader, clock, browsers, enabled] {
        const auto meeting =
            BrowserTabAccess::firstMeeting(*reader, *clock, browsers, qint64(browserCheckTimeoutSeconds * 1000));
        onMain([self, meeting, enabled] {
            if (!self)
                return;
            // Cleared whether or not a meeting was found, so the next poll may check again.
            self->checkRunning_ = false;
            if (meeting)
                self->applyBrowserMeeting(meeting->url, meeting->serviceName, meeting->browserID, enabled);
        });
    });
}

void ProcessWatcher::applyBrowserMeeting(const QString& url, const QString& serviceName, const QString& browserID,
                                         bool enabled)
{
    // An address is offered once: later polls that find the same URL do nothing until another
    // address has been offered. While auto-record is off nothing is stored, so a meeting already
    // open is still offered once it is switched on.
    if (!enabled || lastBrowserMeetingPrompt_ == url)
        return;
    lastBrowserMeetingPrompt_ = url;
    setDetectedApp(serviceName);
    c_.alertPanel.showMeetingDetected(serviceName, browserID);
}

} // namespace kelvara
