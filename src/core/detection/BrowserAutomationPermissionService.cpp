/*
 * Decides whether web-meeting detection can read any browser's front tab, and publishes that as a
 * status on the main thread. A probe maps each watched browser's bundle ID to a decision.
 * computeStatus runs the probe over the five watched browsers in order, using a snapshot probe
 * when one is set, and derive folds the decisions into active, unknown or off. Firefox's consent
 * lives in the defaults store under firefoxConsentKey. refresh and the consent flow both end in
 * publish, which emits statusChanged only when the status compares different.
 */
#include "core/detection/BrowserAutomationPermissionService.h"

#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/SettingsLinks.h"
#include "core/detection/RunningApplications.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(lcBrowserPermission, "com.kelvara.BrowserAutomationPermission")

namespace kelvara {

QString toString(BrowserAutomationDecision decision)
{
    switch (decision) {
    case BrowserAutomationDecision::granted: return QStringLiteral("granted");
    case BrowserAutomationDecision::denied: return QStringLiteral("denied");
    case BrowserAutomationDecision::notDetermined: return QStringLiteral("notDetermined");
    case BrowserAutomationDecision::notRunning: return QStringLiteral("notRunning");
    case BrowserAutomationDecision::unreadable: return QStringLiteral("unreadable");
    }
    // Reached only for a value outside the enumerators, such as an integer cast to the enum.
    return QStringLiteral("unknown");
}

// An empty vector, or one where every browser is notRunning, gives unknown. Any granted returns
// active at once, even after an earlier denied.
WebMeetingDetectionStatus WebMeetingDetectionStatus::derive(const std::vector<BrowserAutomationDecision>& decisions)
{
    bool anyRunning = false;
    bool undecided = false;
    bool declined = false;
    for (auto d : decisions) {
        if (d == BrowserAutomationDecision::granted)
            return active();
        if (d == BrowserAutomationDecision::notRunning)
            continue;
        anyRunning = true;
        // Both flags accumulate across browsers. For example, {notRunning, denied, notDetermined}
        // gives off(canPrompt true, declined true).
        undecided = undecided || d == BrowserAutomationDecision::notDetermined;
        declined = declined || d == BrowserAutomationDecision::denied;
    }
    if (!anyRunning)
        return unknown();
    // With declined false, the unreadable browser's name is empty here; computeStatus fills it in
    // afterwards.
    return off(undecided, declined);
}

QString toString(const WebMeetingDetectionStatus& status)
{
    switch (status.kind) {
    case WebMeetingDetectionStatus::Kind::active: return QStringLiteral("active");
    case WebMeetingDetectionStatus::Kind::unknown:
        return status.firefoxAllowed ? QStringLiteral("unknown(firefoxAllowed)") : QStringLiteral("unknown");
    case WebMeetingDetectionStatus::Kind::off:
        if (status.canPrompt)
            return QStringLiteral("off(canPrompt: true)");
        // The unreadable form appears only when the status is off, cannot prompt and nothing was
        // declined, so every running browser was unreadable.
        return status.declined ? QStringLiteral("off(canPrompt: false)")
                               : QStringLiteral("off(canPrompt: false, unreadable: %1)").arg(status.unreadableBrowser);
    }
    return QStringLiteral("unknown");
}

const std::vector<BrowserAutomationPermissionService::BrowserTarget>& BrowserAutomationPermissionService::watchedBrowsers()
{
    // Order matters. computeStatus names the first unreadable browser in this order, and
    // chooseTarget falls back to the front entry. Firefox must stay in the list, because
    // requestAccessTriggeringPrompt dereferences the result of searching for it.
    static const std::vector<BrowserTarget> browsers = {
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"), QStringLiteral("URL of active tab of front window")},
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari"), QStringLiteral("URL of current tab of front window")},
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"), QStringLiteral("URL of active tab of front window")},
        {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge"), QStringLiteral("URL of active tab of front window")},
        {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser"), QStringLiteral("URL of active tab of front window")},
    };
    return browsers;
}

BrowserAutomationDecision BrowserAutomationPermissionService::liveDecision(const QString& bundleID, bool running,
                                                                         DefaultsStore& defaults)
{
    // Running is checked first, so a stopped Firefox reports notRunning even when an answer is
    // stored.
    if (!running)
        return BrowserAutomationDecision::notRunning;
    if (bundleID != firefoxBundleID)
        return BrowserAutomationDecision::unreadable; // no way to read a Chromium-family tab
    if (!defaults.contains(firefoxConsentKey))
        return BrowserAutomationDecision::notDetermined;
    return defaults.boolValue(firefoxConsentKey) ? BrowserAutomationDecision::granted : BrowserAutomationDecision::denied;
}

BrowserAutomationPermissionService::BrowserTarget
BrowserAutomationPermissionService::chooseTarget(const std::vector<BrowserTarget>& running, const Probe& probe)
{
    // With nothing running, the question is about the first watched browser, Google Chrome.
    if (running.empty())
        return watchedBrowsers().front();
    for (const auto& target : running) {
        if (probe(target.bundleID) == BrowserAutomationDecision::notDetermined)
            return target;
    }
    return running.front();
}

BrowserAutomationPermissionService& BrowserAutomationPermissionService::shared()
{
    // Built once on first use, with a thread-safe static initialiser, and never deleted.
    static BrowserAutomationPermissionService* service = [] {
        auto* s = new BrowserAutomationPermissionService(
            [](const QString& bundleID) {
                // This probe asks the running applications afresh on each call; mayReadTabs and
                // requestAccessTriggeringPrompt use it.
                return liveDecision(bundleID, RunningApplications::shared().isRunning(bundleID), DefaultsStore::shared());
            },
            &DefaultsStore::shared());
        // Each look at the process table reads all of /proc when nothing watches it.
        s->setProbeSnapshot([] {
            // The bundle IDs are copied once into the set, and the returned probe answers only
            // from that copy.
            QSet<QString> running;
            for (const auto& app : RunningApplications::shared().applications())
                running.insert(app.bundleID);
            return Probe([running](const QString& bundleID) {
                return liveDecision(bundleID, running.contains(bundleID), DefaultsStore::shared());
            });
        });
        return s;
    }();
    return *service;
}

BrowserAutomationPermissionService::BrowserAutomationPermissionService(Probe probe, DefaultsStore* defaults, QObject* parent)
    : QObject(parent), probe_(std::move(probe)), defaults_(defaults)
{
}

WebMeetingDetectionStatus BrowserAutomationPermissionService::computeStatus() const
{
    // The snapshot is taken once per computation, so all five decisions see the same process list.
    const Probe probe = snapshot_ ? snapshot_() : probe_;
    std::vector<BrowserAutomationDecision> decisions;
    QString unreadable;
    for (const auto& browser : watchedBrowsers()) {
        decisions.push_back(probe(browser.bundleID));
        // Only the first unreadable browser in watched order is kept. With Chrome and Brave both
        // running, it is "Google Chrome".
        if (decisions.back() == BrowserAutomationDecision::unreadable && unreadable.isEmpty())
            unreadable = browser.appName;
    }
    WebMeetingDetectionStatus status = WebMeetingDetectionStatus::derive(decisions);
    // Kept only when the status is off, cannot prompt and nothing was declined, matching when
    // toString shows it.
    if (status.kind == WebMeetingDetectionStatus::Kind::off && !status.canPrompt && !status.declined)
        status.unreadableBrowser = unreadable;
    // No browser runs to be asked, yet the answer is already known: the row says it was given.
    if (status.kind == WebMeetingDetectionStatus::Kind::unknown && defaults_ && defaults_->contains(firefoxConsentKey))
        status.firefoxAllowed = defaults_->boolValue(firefoxConsentKey);
    return status;
}

void BrowserAutomationPermissionService::publish(const WebMeetingDetectionStatus& status)
{
    // operator== ignores fields that do not matter for the kind, so two active statuses are equal
    // and emit nothing.
    if (status == status_)
        return;
    status_ = status;
    emit statusChanged();
}

void BrowserAutomationPermissionService::refresh()
{
    const WebMeetingDetectionStatus status = computeStatus();
    // The status is computed on the calling thread; only publishing is queued, and it is dropped
    // if the service is deleted first.
    QPointer<BrowserAutomationPermissionService> self(this);
    onMain([self, status] {
        if (self)
            self->publish(status);
    });
}

void BrowserAutomationPermissionService::requestAccessTriggeringPrompt(std::function<void()> completion)
{
    std::vector<BrowserTarget> running;
    // An installed running-browser source wins. Otherwise every watched browser the probe does not
    // report as notRunning is kept.
    if (running_) {
        running = running_();
    } else {
        for (const auto& browser : watchedBrowsers()) {
            if (probe_(browser.bundleID) != BrowserAutomationDecision::notRunning)
                running.push_back(browser);
        }
    }
    const BrowserTarget target = chooseTarget(running, probe_);
    // The dereference relies on Firefox being in watchedBrowsers.
    const BrowserTarget firefox = *std::find_if(watchedBrowsers().begin(), watchedBrowsers().end(),
                                                [](const BrowserTarget& b) { return b.bundleID == firefoxBundleID; });
    QPointer<BrowserAutomationPermissionService> self(this);
    // finish recomputes from the store as it is now and publishes directly, so it must run on the
    // main thread. If the service is gone, completion is not called.
    auto finish = [self, completion] {
        if (!self)
            return;
        self->publish(self->computeStatus());
        if (completion)
            completion();
    };
    // Firefox is the one browser whose tab can be read here, so the question is about Firefox and is
    // asked while no answer is stored, also when Firefox is not running or another browser is the one
    // in question: the user asked for detection, and the answer holds for the next time Firefox runs.
    const bool askable = defaults_ && !defaults_->contains(firefoxConsentKey);
    // With an answer already stored, or no question installed, finish is queued at once without
    // asking, and completion still runs.
    if (!askable || !question_) {
        if (askable)
            qCInfo(lcBrowserPermission) << "No consent question installed; Firefox's tab stays unread";
        onMain(finish);
        return;
    }
    qCInfo(lcBrowserPermission).noquote() << "Asking about Firefox tab reading; the browser in question is" << target.appName;
    // If the question is dropped unanswered, finish never runs and completion is never called.
    question_->ask(firefox.appName, [self, finish](bool agreed) {
        if (!self)
            return;
        // defaults_ is non-null here because askable required it. The stored answer makes
        // liveDecision report Firefox as granted or denied from now on.
        self->defaults_->setBool(firefoxConsentKey, agreed);
        qCInfo(lcBrowserPermission) << "Firefox tab reading" << (agreed ? "allowed" : "declined");
        onMain(finish);
    });
}

void BrowserAutomationPermissionService::askAgain(std::function<void()> completion)
{
    if (defaults_ && defaults_->contains(firefoxConsentKey)) {
        // Removing the key makes askable true in the call below, so the question is put again.
        defaults_->remove(firefoxConsentKey);
        qCInfo(lcBrowserPermission) << "Asking again about Firefox tab reading";
    }
    requestAccessTriggeringPrompt(std::move(completion));
}

void BrowserAutomationPermissionService::openAutomationSystemSettings() { SettingsLinks::open(automationSettingsURL); }

bool BrowserAutomationPermissionService::mayReadTabs(const QString& bundleID) const
{
    // Uses the per-call probe, not the snapshot. With the shared service, only a running Firefox
    // with a stored agreement gives true.
    return probe_(bundleID) == BrowserAutomationDecision::granted;
}

} // namespace kelvara
