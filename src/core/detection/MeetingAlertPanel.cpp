/*
 * Holds the single call-detected offer and its lifetime. showMeetingDetected queues to the main
 * thread, closes any offer already up and presents the new one: it tells the registered presenter,
 * arms a 30 s self-dismiss through the injected clock and emits shown(). dismiss() is the one way
 * down: it cancels the timer and, only if an offer is up, tells the presenter and emits closed().
 * Both buttons run startRecording, which closes the offer before calling the injected actions.
 */
#include "core/detection/MeetingAlertPanel.h"

#include "core/capture/ConsentNoticeService.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/detection/MeetingDetector.h"
#include "core/library/MeetingDetectionHooks.h"
#include "core/library/MeetingService.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcMeetingAlert, "com.kelvara.MeetingAlertPanel")

namespace kelvara {

MeetingAlertPanel& MeetingAlertPanel::shared()
{
    // Built once on first use, with actions bound to the application-wide services; the injected
    // clock and actions let tests drive the panel without them.
    static auto* panel = new MeetingAlertPanel(
        Clock::system(),
        Actions{[] { ConsentNoticeService::copyToClipboard(); }, [] { MeetingDetector::shared().userDidAcceptAutoRecord(); },
                [] { return CalendarServiceTitleSource::shared().currentEventTitle(); },
                [](const std::optional<QString>& title) { MeetingService::shared().startMeeting(std::nullopt, title, std::nullopt); }});
    return *panel;
}

MeetingAlertPanel::MeetingAlertPanel(Clock& clock, Actions actions, QObject* parent)
    : QObject(parent), clock_(clock), actions_(std::move(actions))
{
}

MeetingAlertPanel::~MeetingAlertPanel()
{
    if (dismissTimer_)
        clock_.cancel(*dismissTimer_);
}

void MeetingAlertPanel::showMeetingDetected(const QString& appName, const QString&)
{
    QPointer<MeetingAlertPanel> self(this);
    // The call may come from any thread and the panel may be destroyed before the queued lambda
    // runs, so the guard skips the work once the object is gone.
    onMain([self, appName] {
        if (!self)
            return;
        // Closing first makes the presenter take down the previous alert and emits closed() before
        // the new shown(), and it also cancels the old 30 s timer.
        self->dismiss();
        self->present(appName);
    });
}

void MeetingAlertPanel::present(const QString& appName)
{
    appName_ = appName;
    shown_ = true;
    qCInfo(lcMeetingAlert).noquote() << "Offering to record:" << appName;
    if (presenter_)
        presenter_->presentAlert(appName);
    QPointer<MeetingAlertPanel> self(this);
    // The timer clears its own handle before dismissing, so dismiss() does not try to cancel a
    // timer that has already fired.
    dismissTimer_ = clock_.after(qint64(autoDismissSeconds * 1000), [self] {
        if (!self)
            return;
        self->dismissTimer_.reset();
        self->dismiss();
    });
    emit shown(appName);
}

void MeetingAlertPanel::dismiss()
{
    if (dismissTimer_) {
        clock_.cancel(*dismissTimer_);
        dismissTimer_.reset();
    }
    if (!shown_)
        return;
    shown_ = false;
    if (presenter_)
        presenter_->closeAlert();
    emit closed();
}

void MeetingAlertPanel::copyConsentNoticeAndStart() { startRecording(true); }

void MeetingAlertPanel::start() { startRecording(false); }

void MeetingAlertPanel::startRecording(bool copyNotice)
{
    // The offer goes down before any action runs, so a slow or re-entrant start never finds it
    // still on screen.
    dismiss();
    if (actions_.acceptAutoRecord)
        actions_.acceptAutoRecord();
    // A missing title source counts the same as having no current calendar event: the meeting
    // starts with no title.
    const std::optional<QString> title = actions_.calendarTitle ? actions_.calendarTitle() : std::nullopt;
    if (actions_.startMeeting)
        actions_.startMeeting(title);
    // Copied once the start is under way, so that a notice about the copy can wait for it.
    if (copyNotice && actions_.copyConsentNotice)
        actions_.copyConsentNotice();
}

} // namespace kelvara
