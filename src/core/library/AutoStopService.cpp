/*
 * Watches a running recording for silence and, when a threshold is reached, puts up the shared
 * countdown panel with Keep and Stop actions while arming a grace timer of its own.
 * startMonitoring arms a repeating check every kCheckIntervalMs, and each tick runs checkSilence,
 * which reads the recording state and level through the injected functions and decides whether to
 * call promptUser. A Keep, a late stop or the grace timer leads to cancelAutoStop; a Stop within
 * the grace period leads to stopNow and performAutoStop. The session counter and the weakly held
 * self pointer make answers from an earlier recording or a destroyed service do nothing.
 */
#include "core/library/AutoStopService.h"

#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/MainThread.h"
#include "core/library/MeetingService.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"

#include <QLoggingCategory>
#include <QPointer>

#include <cmath>

Q_LOGGING_CATEGORY(lcAutoStopService, "com.kelvara.AutoStopService")

namespace kelvara {

namespace {
// A threshold is noticed up to one interval late: with a 10000 ms tick, silence reaching 120 s
// between ticks is seen at the next tick, so the first prompt appears between 120 and 130 s in.
constexpr qint64 kCheckIntervalMs = 10000;
}

AutoStopService& AutoStopService::shared()
{
    static AutoStopService* service = new AutoStopService(Collaborators{
        Clock::system(), MeetingEndPanel::shared(), NotificationPanel::shared(), AppEvents::shared(),
        [] { return RecordingCoordinator::shared().isRecording(); },
        [] { return RecordingCoordinator::shared().isPaused(); },
        [] { return AudioLevelMonitor::shared().silenceDurationSeconds(); },
        [] { return AudioLevelStore::shared().effectivePowerLevel(); },
        [] { MeetingService::shared().stopActiveMeeting(); }});
    return *service;
}

AutoStopService::AutoStopService(Collaborators collaborators)
    : c_(std::move(collaborators)), self_(std::make_shared<AutoStopService*>(this))
{
}

AutoStopService::~AutoStopService()
{
    if (silenceCheckTimer_)
        c_.clock.cancel(*silenceCheckTimer_);
    if (graceTimer_)
        c_.clock.cancel(*graceTimer_);
}

QString AutoStopService::reasonText(double threshold)
{
    return QStringLiteral("No audio for %1 minutes").arg(qint64(threshold / 60));
}

// Clears the previous recording's flags and any prompt still counting down, then bumps session_ so
// a Keep or Stop from that prompt no longer matches; cancelling an existing timer first keeps a
// repeated call to a single repeating check.
void AutoStopService::startMonitoring()
{
    hasPromptedThisSession_ = false;
    hasSeenAudio_ = false;
    initialPromptDismissed_ = false;
    withdrawPrompt();
    ++session_;
    if (silenceCheckTimer_)
        c_.clock.cancel(*silenceCheckTimer_);
    std::weak_ptr<AutoStopService*> weak = self_;
    silenceCheckTimer_ = c_.clock.every(kCheckIntervalMs, [weak] {
        if (auto self = weak.lock())
            (*self)->checkSilence();
    });
}

void AutoStopService::stopMonitoring()
{
    withdrawPrompt();
    ++session_;
    if (silenceCheckTimer_) {
        c_.clock.cancel(*silenceCheckTimer_);
        silenceCheckTimer_.reset();
    }
    hasPromptedThisSession_ = false;
    hasSeenAudio_ = false;
    initialPromptDismissed_ = false;
}

// Nothing happens while not recording or paused. Before any sound only the initialSilenceThreshold
// prompt is possible, once per recording; the first loud tick sets hasSeenAudio_ and falls through
// to the post-activity test in the same tick.
void AutoStopService::checkSilence()
{
    if (!c_.isRecording() || c_.isPaused())
        return;
    const double silence = c_.silenceDurationSeconds();
    const float level = c_.effectivePowerLevel();
    // The negated greater-than makes -inf and NaN count as silent; -60.0 is silent and -59.9 is
    // sound.
    const bool silent = !(level > silenceLevelDb);

    if (!hasSeenAudio_) {
        if (silent) {
            if (hasPromptedThisSession_ || initialPromptDismissed_)
                return;
            if (silence >= initialSilenceThreshold) {
                hasPromptedThisSession_ = true;
                promptUser(initialSilenceThreshold);
            }
            return;
        }
        hasSeenAudio_ = true;
    }

    // After a prompt, a new one needs a tick that is loud and has a silence duration of exactly 0;
    // until then every tick returns, so silence of 400 s after a Keep at 300 s prompts nothing.
    if (hasPromptedThisSession_) {
        if (silent || silence != 0)
            return;
        hasPromptedThisSession_ = false;
    }
    if (silence >= postActivitySilenceThreshold) {
        hasPromptedThisSession_ = true;
        promptUser(postActivitySilenceThreshold);
    }
}

void AutoStopService::promptUser(double threshold)
{
    qCInfo(lcAutoStopService).noquote() << "Silence prompt:" << reasonText(threshold);
    promptedAtMs_ = c_.clock.elapsedMs();
    std::weak_ptr<AutoStopService*> weak = self_;
    const quint64 session = session_;
    auto onKeep = [weak, session] {
        if (auto self = weak.lock(); self && (*self)->session_ == session)
            (*self)->cancelAutoStop();
    };
    // The panel calls its stop action both for the Stop button and when its countdown runs out.
    // The end of this prompt's countdown means "keep recording", so a stop that arrives once the
    // grace period is over is taken as the Keep it stands for, whichever timer fires first.
    auto onStop = [weak, session] {
        auto self = weak.lock();
        if (!self || (*self)->session_ != session)
            return;
        AutoStopService& service = **self;
        const qint64 waited = service.c_.clock.elapsedMs() - service.promptedAtMs_;
        // With gracePeriodSeconds at 30 the limit is 30000 ms: a stop 12000 ms after the prompt
        // ends the meeting, while one at 30000 ms or later keeps it.
        if (waited >= qint64(gracePeriodSeconds * 1000))
            service.cancelAutoStop();
        else
            service.stopNow();
    };
    // The returned token is kept so that withdrawPrompt and the grace timer dismiss only this
    // prompt.
    panelToken_ = c_.panel.show(reasonText(threshold), int(gracePeriodSeconds), MeetingEndPanel::CountdownConclusion::keepsRecording,
                  onKeep, onStop);
    dropGraceTimer();
    // Needs no session check, because startMonitoring and stopMonitoring cancel this timer through
    // withdrawPrompt; clearing graceTimer_ first leaves dropGraceTimer nothing to cancel.
    graceTimer_ = c_.clock.after(qint64(gracePeriodSeconds * 1000), [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        AutoStopService& service = **self;
        service.c_.panel.dismiss(service.panelToken_);
        service.graceTimer_.reset();
        service.cancelAutoStop();
    });
}

// Reached from the panel's Keep, a late stop, the grace timer and the AUTO_STOP_KEEP action; it
// leaves the panel itself alone.
void AutoStopService::cancelAutoStop()
{
    dropGraceTimer();
    if (!hasSeenAudio_)
        initialPromptDismissed_ = true;
    hasPromptedThisSession_ = true;
}

void AutoStopService::stopNow()
{
    dropGraceTimer();
    performAutoStop();
}

// Cancelling the silence check first means no new prompt can start while the meeting is being
// stopped; stopActiveMeeting runs only if a function was supplied.
void AutoStopService::performAutoStop()
{
    graceTimer_.reset();
    if (silenceCheckTimer_) {
        c_.clock.cancel(*silenceCheckTimer_);
        silenceCheckTimer_.reset();
    }
    qCInfo(lcAutoStopService) << "Stopping the recording after the silence prompt";
    if (c_.stopActiveMeeting)
        c_.stopActiveMeeting();
    // Queued: the panel and the events object may be gone by then (tests build their own).
    QPointer<NotificationPanel> notices = &c_.notices;
    QPointer<AppEvents> events = &c_.events;
    // Each QPointer becomes null if its object is destroyed before the queued call runs, and the
    // call is then skipped.
    onMain([notices] {
        if (notices)
            notices->show(QStringLiteral("stop.circle.fill"), NoticeColor::systemOrange, QStringLiteral("Recording stopped"),
                          QStringLiteral("No audio was detected. Your notes are being prepared."), std::nullopt, nullptr,
                          10);
    });
    onMain([events] {
        if (events)
            emit events->switchToNotesTab();
    });
}

void AutoStopService::handleNotificationResponse(const QString& actionIdentifier)
{
    if (actionIdentifier == QLatin1String("AUTO_STOP_KEEP"))
        cancelAutoStop();
    else if (actionIdentifier == QLatin1String("AUTO_STOP_NOW"))
        stopNow();
}

// A pending grace timer marks a prompt that is still counting down; an answered prompt has none,
// and its panel is not touched.
void AutoStopService::withdrawPrompt()
{
    if (graceTimer_)
        c_.panel.dismiss(panelToken_);
    dropGraceTimer();
}

void AutoStopService::dropGraceTimer()
{
    if (graceTimer_) {
        c_.clock.cancel(*graceTimer_);
        graceTimer_.reset();
    }
}

} // namespace kelvara
