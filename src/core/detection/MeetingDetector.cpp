/*
 * Decides when a call has begun or ended from microphone capture, running applications and the
 * front window, and drives the offer panel, the end countdown and the missed-call nudge.
 * Microphone changes start a debounce and then a start check. The check picks a meeting
 * application that is capturing, or asks the browsers for a meeting tab, then opens a session in
 * the tracker and starts a periodic capture poll. Each poll tick samples the session's
 * application. Misses end an unrecorded session, or start the stop countdown during a recording,
 * and a later capture elsewhere can take over the offer. All state is kept on the main thread, and
 * timers go through the injected clock, guarded by QPointer against a destroyed detector.
 */
#include "core/detection/MeetingDetector.h"

#include "core/capture/AudioCaptureService.h"
#include "core/capture/ConsentNoticeService.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/detection/BrowserAutomationPermissionService.h"
#include "core/detection/BrowserTabAccess.h"
#include "core/detection/MeetingAlertPanel.h"
#include "core/detection/MeetingApps.h"
#include "core/detection/ProcessWatcher.h"
#include "core/detection/RunningApplications.h"
#include "core/library/MeetingService.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NoticeColor.h"
#include "core/notices/NotificationPanel.h"
#include "platform/audio/MicrophoneActivity.h"
#include "platform/browser/BrowserTabReader.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcMeetingDetector, "com.kelvara.MeetingDetector")

namespace kelvara {

// The default branch covers a value outside the enum, which the switch alone would let fall
// through with no return.
QString toString(MeetingDetector::StopTriggerSource source)
{
    switch (source) {
    case MeetingDetector::StopTriggerSource::deviceMic: return QStringLiteral("deviceMic");
    case MeetingDetector::StopTriggerSource::appCapture: return QStringLiteral("appCapture");
    case MeetingDetector::StopTriggerSource::appQuit: return QStringLiteral("appQuit");
    }
    return QStringLiteral("unknown");
}

MeetingDetector& MeetingDetector::shared()
{
    // Built once. It follows the recorder's recording flag and registers itself with the call-end
    // countdown before anyone can use it.
    static MeetingDetector* detector = [] {
        auto& recorder = RecordingCoordinator::shared();
        auto* d = new MeetingDetector(Collaborators{
            Clock::system(), DefaultsStore::shared(), MicrophoneActivity::system(), RunningApplications::shared(),
            FrontApplicationMonitor::shared(), BrowserTabReader::system(), MeetingEndPanel::shared(),
            NotificationPanel::shared(), AppEvents::shared(), MeetingAlertPanel::shared(),
            [&recorder] { return recorder.isRecording(); }, [&recorder] { return recorder.isPaused(); },
            [](const QString& id) { return BrowserAutomationPermissionService::shared().mayReadTabs(id); },
            [] { return ProcessWatcher::neverAskList(DefaultsStore::shared()); },
            [] { MeetingService::shared().stopActiveMeeting(std::nullopt); },
            [](const std::optional<QString>& title) { MeetingService::shared().startMeeting(std::nullopt, title, std::nullopt); },
            [](const QDateTime& start, const QDateTime& end) { return MeetingService::shared().recordingWindows(start, end); },
            [] { return CalendarServiceTitleSource::shared().currentEventTitle(); },
            [] { ConsentNoticeService::copyToClipboard(); },
            [] { return AudioCaptureService::shared().isWaitingForSoundServer(); }});
        QObject::connect(&recorder, &RecordingCoordinator::isRecordingChanged, d, &MeetingDetector::recordingStateChanged);
        MeetingDetectorCallEndCountdown::shared().setDetector(d);
        return d;
    }();
    return *detector;
}

MeetingDetector::MeetingDetector(Collaborators collaborators, QObject* parent)
    : QObject(parent), c_(std::move(collaborators))
{
    // With no stored value, auto-record starts enabled.
    autoRecordEnabled_ = c_.defaults.contains(autoRecordKey) ? c_.defaults.boolValue(autoRecordKey, true) : true;
}

MeetingDetector::~MeetingDetector() { stopMonitoring(); }

// The store is written on every call, but the signal fires only when the value actually changes.
void MeetingDetector::setAutoRecordEnabled(bool enabled)
{
    const bool changed = enabled != autoRecordEnabled_;
    autoRecordEnabled_ = enabled;
    c_.defaults.setBool(autoRecordKey, enabled);
    if (changed)
        emit autoRecordEnabledChanged(enabled);
}

// Setting the name it already has does nothing, so listeners see each real change only once.
void MeetingDetector::setDetectedMeetingApp(const std::optional<QString>& name)
{
    if (name == detectedMeetingApp_)
        return;
    detectedMeetingApp_ = name;
    emit detectedMeetingAppChanged();
}

// --- Monitoring ----------------------------------------------------------------------------------

void MeetingDetector::startMonitoring()
{
    // Calling it twice does nothing. stopMonitoring undoes each step below, including the retain
    // on running applications.
    if (isMonitoring_)
        return;
    isMonitoring_ = true;
    // The microphone watch follows the default source whatever it is, also when there is none yet,
    // so a microphone plugged in later is watched.
    connections_.push_back(connect(&c_.microphone, &MicrophoneActivity::activityChanged, this,
                                   [this](bool) { handleMicStateChange(); }));
    connections_.push_back(connect(&c_.microphone, &MicrophoneActivity::capturingChanged, this,
                                   [this] { noteCaptureChanges(); }));
    // Both signals are connected before the microphone starts, so the first change it reports is
    // not lost.
    c_.microphone.start();
    c_.apps.retain();
    // Records the captures already running, so an application that was capturing before monitoring
    // began has a start mark.
    noteCaptureChanges();
    connections_.push_back(connect(&c_.apps, &RunningApplications::terminated, this,
                                   [this](const RunningApplication& app) { handleAppTerminated(app.bundleID); }));
    // Seeds the recency table with the window already in front, since activated() fires only on
    // later changes.
    recordForeground(c_.front.frontApplication());
    connections_.push_back(connect(&c_.front, &FrontApplicationMonitor::activated, this,
                                   [this](const FrontApplication& app) { recordForeground(app); }));
    lastRecordingFlag_ = c_.isRecording ? c_.isRecording() : false;
    qCInfo(lcMeetingDetector) << "Monitoring microphone use";
}

void MeetingDetector::stopMonitoring()
{
    if (!isMonitoring_)
        return;
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    c_.microphone.stop();
    c_.apps.release();
    // Clearing the flag makes the next recordingStateChanged count as a change, whatever its
    // value.
    lastRecordingFlag_.reset();
    if (stopTimer_) {
        c_.clock.cancel(*stopTimer_);
        stopTimer_.reset();
    }
    stopTriggerSource_.reset();
    if (startDebounceTimer_) {
        c_.clock.cancel(*startDebounceTimer_);
        startDebounceTimer_.reset();
    }
    stopCapturePolling();
    cancelMicInactiveCheck();
    sessionTracker_.reset();
    captures_.clear();
    pendingTakeover_.reset();
    isMonitoring_ = false;
}

// Repeats of the same flag are dropped. Only a change to recording tells the tracker, and a stop
// does nothing here.
void MeetingDetector::recordingStateChanged(bool isRecording)
{
    if (!isMonitoring_ || lastRecordingFlag_ == isRecording)
        return;
    lastRecordingFlag_ = isRecording;
    if (isRecording)
        sessionTracker_.recordingStarted();
}

bool MeetingDetector::isMicActive() const { return c_.microphone.snapshot().inUse; }

// Handles four cases. Microphone in use while recording: any pending inactive check and any
// microphone-started countdown are called off. In use and not recording: the debounce restarts on
// each change, so the start check runs only once the use has lasted startDebounceSeconds. Not in
// use while recording: the inactive check is armed unless the recording is paused or auto-record
// is off. Neither: a pending start check is dropped.
void MeetingDetector::handleMicStateChange()
{
    const bool active = isMicActive();
    const bool recording = c_.isRecording();
    if (active && recording) {
        cancelMicInactiveCheck();
        cancelStopGracePeriod(StopTriggerSource::deviceMic);
        return;
    }
    if (active) {
        if (startDebounceTimer_)
            c_.clock.cancel(*startDebounceTimer_);
        QPointer<MeetingDetector> self(this);
        startDebounceTimer_ = c_.clock.after(qint64(startDebounceSeconds * 1000), [self] {
            if (!self)
                return;
            self->startDebounceTimer_.reset();
            self->checkAndPromptForMeeting(true);
        });
        // Polling starts now rather than after the debounce, so captures are noted while the
        // debounce runs.
        startCapturePolling();
        return;
    }
    if (recording) {
        if (!c_.isPaused() && autoRecordEnabled_)
            scheduleMicInactiveCheck();
        return;
    }
    if (startDebounceTimer_) {
        c_.clock.cancel(*startDebounceTimer_);
        startDebounceTimer_.reset();
    }
}

bool MeetingDetector::soundServerAway() const
{
    // The server counts as away when the microphone snapshot says so, or when audio capture is
    // still waiting for one.
    return c_.microphone.snapshot().soundServerAway || (c_.isWaitingForSoundServer && c_.isWaitingForSoundServer());
}

void MeetingDetector::scheduleMicInactiveCheck()
{
    // While a check is pending, more inactive events do not push it back.
    if (micInactiveTimer_)
        return;
    QPointer<MeetingDetector> self(this);
    micInactiveTimer_ = c_.clock.after(qint64(micInactiveSettleSeconds * 1000), [self] {
        if (!self)
            return;
        self->micInactiveTimer_.reset();
        self->micInactiveCheck();
    });
}

void MeetingDetector::micInactiveCheck()
{
    // Any of these conditions means there is nothing to stop, so the check ends and the
    // server-away memory is cleared.
    if (!c_.isRecording() || c_.isPaused() || !autoRecordEnabled_ || isMicActive()) {
        micInactiveSawServerAway_ = false;
        return;
    }
    // Without a server nobody's use is known: not "inactive". Once one answers, the recording's own
    // stream takes a moment to come back, so its use is judged a whole settle later.
    if (soundServerAway() || std::exchange(micInactiveSawServerAway_, false)) {
        micInactiveSawServerAway_ = soundServerAway();
        scheduleMicInactiveCheck();
        return;
    }
    beginStopGracePeriod(QStringLiteral("Microphone went inactive"), StopTriggerSource::deviceMic);
}

void MeetingDetector::cancelMicInactiveCheck()
{
    if (micInactiveTimer_) {
        c_.clock.cancel(*micInactiveTimer_);
        micInactiveTimer_.reset();
    }
    micInactiveSawServerAway_ = false;
}

// --- Foreground recency --------------------------------------------------------------------------

void MeetingDetector::recordForeground(const FrontApplication& app)
{
    // Only meeting applications are recorded, so the table never grows with other windows.
    const QString key = c_.apps.keyOfWindow(app);
    if (!key.isEmpty() && c_.apps.catalog().isMeetingApp(key))
        appLastForegroundTime_.insert(key, c_.clock.now());
}

bool MeetingDetector::wasRecentlyForeground(const QString& bundleID, const QString& frontKey) const
{
    // The application in front right now always counts as recent, whatever the table holds.
    if (frontKey == bundleID)
        return true;
    const auto it = appLastForegroundTime_.constFind(bundleID);
    if (it == appLastForegroundTime_.constEnd())
        return false;
    // Times older than foregroundRecencySeconds no longer count.
    return double(it->msecsTo(c_.clock.now())) < foregroundRecencySeconds * 1000.0;
}

// --- The start check -----------------------------------------------------------------------------

std::optional<RunningApplication> MeetingDetector::runningMeetingApp() const
{
    // Applications the user asked never to be offered are skipped in both branches below.
    const QStringList neverAsk = c_.neverAskList ? c_.neverAskList() : QStringList();
    const auto asks = [&](const RunningApplication& app) {
        return c_.apps.catalog().isMeetingApp(app.bundleID) && !neverAsk.contains(app.bundleID);
    };
    if (c_.front.isAvailable()) {
        const QString frontKey = c_.apps.keyOfWindow(c_.front.frontApplication());
        // With a known front window, the first running application in the listing's order that
        // asks and was recently in front wins, capturing or not.
        for (const auto& app : c_.apps.applications()) {
            if (asks(app) && wasRecentlyForeground(app.bundleID, frontKey))
                return app;
        }
        return std::nullopt;
    }
    // Where the front application cannot be known (Wayland, no window manager), recency says
    // nothing: the application in the call is one recording, so a chat application left open and
    // idle neither hides it nor a web meeting. Of several recording, the one that began last is the
    // call just joined: a voice channel left open hides no call started after it. One whose capture
    // pauses stays the call, so the one begun before it is not offered in the pause.
    std::optional<RunningApplication> latest;
    CaptureMark latestBegan;
    for (const auto& app : c_.apps.applications()) {
        if (!asks(app))
            continue;
        const auto began = captureMark(app);
        // Only applications with a capture mark take part. A held mark (see noteCaptureChanges)
        // keeps a paused call in the running.
        if (began && (!latest || *began > latestBegan)) {
            latest = app;
            latestBegan = *began;
        }
    }
    return latest;
}

std::optional<MeetingDetector::CaptureMark> MeetingDetector::captureBegan(const RunningApplication& app,
                                                                         const MicrophoneActivitySnapshot& mic) const
{
    // Of all this application's processes that are capturing, the earliest capture order counts.
    // For example, streams with orders 5 and 9 give 5. No capturing process gives nullopt.
    std::optional<quint64> order;
    for (qint64 pid : mic.capturingPids) {
        if (!descendsFromAny(pid, app.pids))
            continue;
        const auto known = mic.captureOrder.find(pid);
        // A stream of unknown age is taken for the newest.
        const quint64 began = known == mic.captureOrder.end() ? std::numeric_limits<quint64>::max() : known->second;
        // The first stream seeds the minimum with its own value.
        order = std::min(order.value_or(began), began);
    }
    if (!order)
        return std::nullopt;
    // The process start is left at 0 here. withProcessStart fills it in when a capture is first
    // noted.
    return CaptureMark{*order, 0};
}

MeetingDetector::CaptureMark MeetingDetector::withProcessStart(CaptureMark mark, const RunningApplication& app) const
{
    // The process start is filled in only when the process record can be read; otherwise it stays
    // as given.
    if (const auto process = c_.apps.processes().record(app.pid))
        mark.processStart = process->startTicks;
    return mark;
}

std::optional<MeetingDetector::CaptureMark> MeetingDetector::captureMark(const RunningApplication& app) const
{
    // A noted capture keeps the mark of when it first began, which a live read would lose after a
    // pause.
    const auto noted = captures_.constFind(app.bundleID);
    if (noted != captures_.constEnd())
        return noted->began;
    const auto began = captureBegan(app, c_.microphone.snapshot());
    return began ? std::optional(withProcessStart(*began, app)) : std::nullopt;
}

void MeetingDetector::noteCaptureChanges()
{
    const MicrophoneActivitySnapshot mic = c_.microphone.snapshot();
    const QDateTime now = c_.clock.now();
    // Refreshing lastSeen keeps every capture inside its hold, so the time without a server never
    // uses up the hold.
    if (mic.soundServerAway) {
        // Nothing is known: every capture stands as it was, and the time without a server is no
        // part of a pause.
        for (auto& noted : captures_)
            noted.lastSeen = now;
        return;
    }
    // The map is rebuilt from the applications running now, so a quit application drops out at
    // once.
    QHash<QString, NotedCapture> next;
    for (const auto& app : c_.apps.applications()) {
        const auto noted = captures_.constFind(app.bundleID);
        const bool known = noted != captures_.constEnd();
        // A known capture keeps its first mark; a new one is stamped with its process start.
        if (const auto began = captureBegan(app, mic)) {
            // Back within the hold: the same capture, begun when it first did.
            next.insert(app.bundleID, {known ? noted->began : withProcessStart(*began, app), now});
        } else if (known && double(noted->lastSeen.msecsTo(now)) < captureHoldSeconds * 1000.0) {
            next.insert(app.bundleID, *noted);
        }
    }
    captures_ = std::move(next);
}

std::optional<QString> MeetingDetector::aLaterCaptureTakesOver(const MeetingDetectionSession& session) const
{
    // Takeover is judged only when no front window can be known; with one, recency decides.
    if (c_.front.isAvailable())
        return std::nullopt;
    // The session's application no longer capturing is its call ending: the poll's misses decide.
    const auto own = captures_.constFind(session.pollBundleID);
    if (own == captures_.constEnd())
        return std::nullopt;
    const auto candidate = runningMeetingApp();
    // The candidate must differ from the session's own call and must be capturing right now, not
    // only held.
    if (!candidate || candidate->bundleID == session.identifier || !appIsCapturingInput(candidate->pids))
        return std::nullopt;
    const auto began = captureMark(*candidate);
    // Only a capture that began strictly later than the session's own can take over, so a call
    // joined earlier never takes over.
    if (!began || *began <= own->began)
        return std::nullopt;
    return candidate->bundleID;
}

bool MeetingDetector::processIsDescendant(qint64 pid, qint64 ancestor) const { return descendsFromAny(pid, {ancestor}); }

bool MeetingDetector::descendsFromAny(qint64 pid, const std::vector<qint64>& ancestors) const
{
    // Pids 0 and 1 are never matched, and neither is any ancestor walked up to through them.
    if (pid < 2)
        return false;
    qint64 current = pid;
    // At most 30 levels are walked. The walk stops at an unknown parent, at pid 0 or 1, or at a
    // process that is its own parent.
    for (int i = 0; i < 30; ++i) {
        // std::binary_search needs ancestors sorted in ascending order. A single pid, as
        // processIsDescendant passes, always is.
        if (std::binary_search(ancestors.begin(), ancestors.end(), current))
            return true;
        const auto parent = c_.apps.processes().parentOf(current);
        if (!parent || *parent < 2 || *parent == current)
            return false;
        current = *parent;
    }
    return false;
}

// Counts helper processes too: a capture from any descendant of the application's processes counts
// as its own.
bool MeetingDetector::appIsCapturingInput(const std::vector<qint64>& appPids) const
{
    for (qint64 pid : c_.microphone.snapshot().capturingPids) {
        if (descendsFromAny(pid, appPids))
            return true;
    }
    return false;
}

void MeetingDetector::checkAndPromptForMeeting(bool includeBrowserCheck)
{
    // No offers are made while recording or with auto-record off.
    if (c_.isRecording() || !autoRecordEnabled_)
        return;
    // Captures are brought up to date first, so runningMeetingApp sees current marks.
    noteCaptureChanges();
    if (const auto candidate = runningMeetingApp()) {
        const QString& bundleID = candidate->bundleID;
        // A candidate that is not capturing right now ends the check here, and the browsers are
        // then not read.
        if (!appIsCapturingInput(candidate->pids))
            return;
        const QString name = c_.apps.catalog().friendlyName(bundleID);
        // The tracker decides whether this key may be offered again; only if it may is the session
        // opened and the poll started.
        if (!sessionTracker_.shouldPrompt(bundleID, autoRecordEnabled_))
            return;
        sessionTracker_.promptShown(bundleID, name, bundleID, c_.clock.now());
        sessionCaptureSeenAt_ = c_.clock.now();
        startCapturePolling();
        postMeetingDetectedNotification(name, bundleID);
        return;
    }
    // Poll ticks pass false, so only the debounced check reads browser tabs.
    if (!includeBrowserCheck)
        return;
    // The running browsers whose tab we may read, in table order; read off the main thread.
    std::vector<QString> browsers;
    for (const auto& browser : MeetingApps::browserApps()) {
        // A browser is read only if it is running and tab reading is allowed for it; with no
        // permission check injected, it is allowed.
        if (c_.apps.isRunning(browser.bundleID) && (!c_.mayReadTabs || c_.mayReadTabs(browser.bundleID)))
            browsers.push_back(browser.bundleID);
    }
    if (browsers.empty())
        return;
    QPointer<MeetingDetector> self(this);
    BrowserTabReader* reader = &c_.tabs;
    Clock* clock = &c_.clock;
    // Taking the reader and clock as plain pointers presumes both outlive the search. The result
    // comes back through the guard, so a destroyed detector ignores it.
    BrowserTabAccess::findMeeting(*reader, *clock, browsers, qint64(browserCheckTimeoutSeconds * 1000),
                                  [self](const QString& serviceName, const QString& browserID) {
                                      if (self)
                                          self->applyBrowserMeeting(serviceName, browserID);
                                  });
}

void MeetingDetector::applyBrowserMeeting(const QString& serviceName, const QString& browserID)
{
    if (c_.isRecording())
        return;
    // The prefix keeps web-meeting keys apart from application keys: service "X" is tracked as
    // "browser:X", while the poll samples browserID.
    const QString identifier = QStringLiteral("browser:") + serviceName;
    if (!sessionTracker_.shouldPrompt(identifier, autoRecordEnabled_))
        return;
    sessionTracker_.promptShown(identifier, serviceName, browserID, c_.clock.now());
    sessionCaptureSeenAt_ = c_.clock.now();
    startCapturePolling();
    postMeetingDetectedNotification(serviceName, browserID);
}

void MeetingDetector::postMeetingDetectedNotification(const QString& appName, const QString& bundleID)
{
    // The detected name is set before the panel is asked, so listeners see it by the time the
    // offer appears.
    setDetectedMeetingApp(appName);
    c_.alertPanel.showMeetingDetected(appName, bundleID);
}

// --- The capture poll ----------------------------------------------------------------------------

void MeetingDetector::startCapturePolling()
{
    // Only one poll timer runs at a time; further starts do nothing.
    if (capturePollTimer_)
        return;
    QPointer<MeetingDetector> self(this);
    capturePollTimer_ = c_.clock.every(qint64(capturePollIntervalSeconds * 1000), [self] {
        if (self)
            self->capturePollTick();
    });
}

void MeetingDetector::stopCapturePolling()
{
    if (capturePollTimer_) {
        c_.clock.cancel(*capturePollTimer_);
        capturePollTimer_.reset();
    }
}

void MeetingDetector::capturePollTick()
{
    noteCaptureChanges();
    // With no session, polling goes on only while the microphone is in use. Each tick runs the
    // application-only start check, unless a recording is running or the debounce is still
    // pending.
    const auto& session = sessionTracker_.session();
    if (!session) {
        if (!isMicActive()) {
            stopCapturePolling();
            return;
        }
        if (!c_.isRecording() && !startDebounceTimer_)
            checkAndPromptForMeeting(false);
        return;
    }
    // Without a sound server nobody's capture is known: no sample, neither present nor missed.
    if (c_.microphone.snapshot().soundServerAway) {
        pendingTakeover_.reset();
        return;
    }
    // A call joined in another application while this one's is offered: the offer moves to it once
    // its capture still runs at the next poll. A call the user accepted stays, even before its
    // recording is under way.
    std::optional<QString> later;
    // Takeover is weighed only for an offer not yet accepted, with auto-record on and no start
    // check pending.
    if (autoRecordEnabled_ && !c_.isRecording() && !startDebounceTimer_
        && session->phase == MeetingDetectionSession::Phase::prompted)
        later = aLaterCaptureTakesOver(*session);
    // The same later application seen at two ticks in a row re-runs the start check, which can
    // then offer it. A different result or none starts the count again.
    if (later && later == pendingTakeover_) {
        pendingTakeover_.reset();
        checkAndPromptForMeeting(false);
        return;
    }
    pendingTakeover_ = later;
    const auto app = c_.apps.find(session->pollBundleID);
    const bool capturing = app && appIsCapturingInput(app->pids);
    // The tracker decides, from the run of samples, when absences add up to a miss.
    const bool missed = sessionTracker_.captureSample(capturing);
    // Capture seen again refreshes the end time and calls off only a countdown started by capture
    // loss.
    if (capturing) {
        sessionCaptureSeenAt_ = c_.clock.now();
        cancelStopGracePeriod(StopTriggerSource::appCapture);
        return;
    }
    if (!missed)
        return;
    // During a recording, a miss starts the countdown if auto-record is on, and the session stays
    // open either way.
    if (c_.isRecording()) {
        if (autoRecordEnabled_)
            beginStopGracePeriod(session->appName + QStringLiteral(" stopped using the microphone"),
                                 StopTriggerSource::appCapture);
        return;
    }
    // Where the front cannot be known, an offered call whose capture pauses is still the call: it
    // ends once the pause outlasts the hold, when its capture was last seen.
    QDateTime endedAt = c_.clock.now();
    if (!c_.front.isAvailable()) {
        // A capture still held means a pause, so the session stays open. Once the hold runs out,
        // the end is dated to when capture was last seen, not to this tick.
        if (captures_.contains(session->pollBundleID))
            return;
        endedAt = sessionCaptureSeenAt_;
    }
    // sessionDidEnd runs with the nudge check only when the tracker reports that a session ended.
    if (const auto ended = sessionTracker_.endSession(MeetingSessionEndReason::captureStopped))
        sessionDidEnd(*ended, endedAt, true);
}

// --- Application quits ---------------------------------------------------------------------------

void MeetingDetector::handleAppTerminated(const QString& bundleID)
{
    // Applications without a key are ignored.
    if (bundleID.isEmpty())
        return;
    const auto& session = sessionTracker_.session();
    const bool matches = session && (session->pollBundleID == bundleID || session->identifier == bundleID);
    // Quits of other applications are ignored unless they are the session's own, such as the
    // browser a web meeting ran in.
    if (!c_.apps.catalog().isMeetingApp(bundleID) && !matches)
        return;
    // The countdown names what closed: the meeting application, or for a web meeting whose browser
    // quit, the meeting's own name (browsers have no display name in the meeting table).
    QString closedName = c_.apps.catalog().friendlyName(bundleID);
    // For a browser quit, the identifier is "browser:<service>", which differs from the browser
    // key, so the meeting's name is used.
    if (matches && session->identifier != bundleID)
        closedName = session->appName;
    const bool recording = c_.isRecording();
    // The nudge runs only when no recording was running, since a recorded call was not missed.
    if (const auto ended = sessionTracker_.appTerminated(bundleID))
        sessionDidEnd(*ended, c_.clock.now(), !recording);
    // A quit during a recording counts only if it was the session's own application.
    if (recording && autoRecordEnabled_ && matches)
        beginStopGracePeriod(closedName + QStringLiteral(" closed"), StopTriggerSource::appQuit);
}

// --- Countdown -----------------------------------------------------------------------------------

void MeetingDetector::beginStopGracePeriod(const QString& reason, StopTriggerSource source)
{
    // Only one countdown runs at a time, and a later trigger does not replace the source that
    // started it.
    if (stopTimer_)
        return;
    stopTriggerSource_ = source;
    qCInfo(lcMeetingDetector).noquote() << "Call may have ended:" << reason << "source:" << toString(source);
    QPointer<MeetingDetector> self(this);
    endPanelToken_ = c_.endPanel.show(
        reason, int(stopGracePeriodSeconds), MeetingEndPanel::CountdownConclusion::stopsRecording,
        [self] {
            if (self)
                self->userChoseKeepGoing();
        },
        [self] {
            if (!self)
                return;
            self->cancelStopGracePeriod();
            self->autoStopRecording();
        });
    stopTimer_ = c_.clock.after(qint64(stopGracePeriodSeconds * 1000), [self] {
        if (!self)
            return;
        // When the time runs out, the panel is taken down before the stop, since it will not close
        // itself.
        self->c_.endPanel.dismiss(self->endPanelToken_);
        self->autoStopRecording();
    });
}

void MeetingDetector::cancelStopGracePeriod()
{
    if (stopTimer_) {
        c_.clock.cancel(*stopTimer_);
        stopTimer_.reset();
    }
    stopTriggerSource_.reset();
    c_.endPanel.dismiss(endPanelToken_);
}

// Calls off only a countdown started by that source. For example, the microphone coming back does
// not undo a countdown started by an application quit.
void MeetingDetector::cancelStopGracePeriod(StopTriggerSource ifSource)
{
    if (stopTriggerSource_ == ifSource)
        cancelStopGracePeriod();
}

void MeetingDetector::userChoseKeepGoing()
{
    const auto source = stopTriggerSource_;
    cancelStopGracePeriod();
    // After capture loss, keeping on drops the session and the detected name, so that call's
    // capture misses no longer apply.
    if (source == StopTriggerSource::appCapture) {
        sessionTracker_.reset();
        setDetectedMeetingApp(std::nullopt);
    }
}

void MeetingDetector::autoStopRecording()
{
    // The handle is only cleared, not cancelled: this runs from the timer's own firing or after a
    // cancel.
    stopTimer_.reset();
    stopTriggerSource_.reset();
    qCInfo(lcMeetingDetector) << "Stopping the recording: the call ended";
    if (c_.stopActiveMeeting)
        c_.stopActiveMeeting();
    sessionTracker_.reset();
    setDetectedMeetingApp(std::nullopt);
    QPointer<AppEvents> events = &c_.events;
    // The tab switch is queued, and skipped if the events object is gone by then.
    onMain([events] {
        if (events)
            emit events->switchToNotesTab();
    });
}

void MeetingDetector::userDidStopRecording()
{
    cancelMicInactiveCheck();
    cancelStopGracePeriod();
}

// Marks the offered session accepted, so takeover no longer moves it.
void MeetingDetector::userDidAcceptAutoRecord() { sessionTracker_.recordingStarted(); }

// --- Session end and nudge -----------------------------------------------------------------------

void MeetingDetector::sessionDidEnd(const MeetingDetectionSession& session, const QDateTime& endedAt, bool runNudgeCheck)
{
    setDetectedMeetingApp(std::nullopt);
    if (runNudgeCheck)
        showMissedMeetingNudgeIfNeeded(session, endedAt);
}

void MeetingDetector::showMissedMeetingNudgeIfNeeded(const MeetingDetectionSession& session, const QDateTime& endedAt)
{
    // With no source for recording windows, the list is empty.
    const auto windows = c_.recordingWindows ? c_.recordingWindows(session.startedAt, endedAt)
                                             : std::vector<MissedMeetingNudge::RecordingWindow>{};
    // The last nudged key goes into the decision and is updated only when a nudge is shown.
    if (!MissedMeetingNudge::shouldNudge(session, endedAt, windows, lastNudgedApp_))
        return;
    lastNudgedApp_ = session.identifier;
    // Whole minutes, rounded down: a 754 s call reads as 12 minutes.
    const qint64 minutes = session.startedAt.secsTo(endedAt) / 60;
    const QString body = QStringLiteral("You just had a ") + QString::number(minutes) + QStringLiteral("-minute call on ")
        + session.appName + QStringLiteral(". Next time, capture it with Kelvara for searchable notes.");
    // show() queues to the main thread itself.
    c_.notices.show(QStringLiteral("lightbulb.fill"), NoticeColor::systemYellow, QStringLiteral("Missed a call?"), body,
                    std::nullopt, nullptr, 12.0);
}

// --- Notification actions ------------------------------------------------------------------------

void MeetingDetector::startFromNotification(bool copyNotice)
{
    // Unlike the panel's buttons, the notice is copied before the start here.
    if (copyNotice && c_.copyConsentNotice)
        c_.copyConsentNotice();
    // The session is marked accepted before the start, so a poll tick in between does not treat it
    // as an open offer.
    sessionTracker_.recordingStarted();
    const std::optional<QString> title = c_.calendarTitle ? c_.calendarTitle() : std::nullopt;
    if (c_.startMeeting)
        c_.startMeeting(title);
}

void MeetingDetector::handleNotificationResponse(const NotificationResponse& response)
{
    const QString& action = response.actionIdentifier;
    if (action == QLatin1String("COPY_NOTICE_AND_START"))
        startFromNotification(true);
    else if (action == QLatin1String("START_RECORDING"))
        startFromNotification(false);
    else if (action == NotificationResponse::defaultActionIdentifier) {
        if (response.categoryIdentifier == QLatin1String("MEETING_AUTO_STOP"))
            userChoseKeepGoing();
    } else if (action == QLatin1String("KEEP_RECORDING"))
        userChoseKeepGoing();
    else if (action == QLatin1String("STOP_NOW")) {
        // Stop-now cancels first, so the countdown timer cannot fire a second stop.
        cancelStopGracePeriod();
        autoStopRecording();
    }
}

} // namespace kelvara
