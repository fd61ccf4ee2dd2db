/*
 * Runs one countdown panel at a time on the main thread. show() hands out a token at once and
 * queues present(), which replaces any countdown on screen, starts a one-second timer and drives
 * the registered presenter. When a tick reaches zero or a button is pressed, the panel is
 * dismissed first and the caller's action runs afterwards. A generation number drops ticks of a
 * replaced countdown, and the shown and cancelled tokens let a caller withdraw its own countdown,
 * even one still queued.
 */
#include "core/notices/MeetingEndPanel.h"

#include "core/common/AppError.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcMeetingEndPanel, "com.kelvara.MeetingEndPanel")

namespace kelvara {

namespace {
// The caller's actions run from a timer or a button's slot: an error they let through must not
// reach the event loop.
void runAction(const std::function<void()>& action, const char* name)
{
    // A caller may pass no action; nothing runs then.
    if (!action)
        return;
    try {
        action();
    } catch (const std::exception& error) {
        qCWarning(lcMeetingEndPanel).noquote() << name << "action failed:" << errorDescription(error);
    } catch (...) {
        qCWarning(lcMeetingEndPanel).noquote() << name << "action failed";
    }
}
} // namespace

MeetingEndPanel& MeetingEndPanel::shared()
{
    // Created on the first call, on the system clock; this code never deletes it.
    static MeetingEndPanel* panel = new MeetingEndPanel(Clock::system());
    return *panel;
}

MeetingEndPanel::MeetingEndPanel(Clock& clock) : clock_(clock) {}

MeetingEndPanel::~MeetingEndPanel()
{
    if (countdownTimer_)
        clock_.cancel(*countdownTimer_);
}

quint64 MeetingEndPanel::show(const QString& reason, int countdownSeconds, CountdownConclusion conclusion,
                              std::function<void()> onKeep, std::function<void()> onStop)
{
    // Taken here on the caller's thread, hence the atomic counter. It starts at 1, so no token is
    // 0, and the caller holds its token before the queued present() runs.
    const quint64 token = nextToken_++;
    QPointer<MeetingEndPanel> self(this);
    onMain([self, token, reason, countdownSeconds, conclusion, onKeep = std::move(onKeep), onStop = std::move(onStop)]() mutable {
        if (self)
            self->present(token, reason, countdownSeconds, conclusion, std::move(onKeep), std::move(onStop));
    });
    return token;
}

void MeetingEndPanel::present(quint64 token, const QString& reason, int countdownSeconds, CountdownConclusion conclusion,
                              std::function<void()> onKeep, std::function<void()> onStop)
{
    // Withdrawn before its queued show arrived: never appears.
    if (token == cancelledToken_)
        return;
    // Closes the countdown already shown without its actions, so its panelClosed comes before this
    // one's panelShown.
    dismiss();
    shownToken_ = token;
    reason_ = reason;
    seconds_ = countdownSeconds;
    conclusion_ = conclusion;
    onKeep_ = std::move(onKeep);
    onStop_ = std::move(onStop);
    isActive_ = true;
    // A later present() bumps this value, so a tick still pending from this countdown's timer is
    // ignored.
    const quint64 generation = ++generation_;
    qCInfo(lcMeetingEndPanel).noquote() << "Countdown:" << currentLine() << "conclusion:" << toString(conclusion);
    if (presenter_)
        presenter_->presentCountdown(currentLine());
    else
        qCInfo(lcMeetingEndPanel) << "No countdown presenter registered; panel not drawn";
    QPointer<MeetingEndPanel> self(this);
    countdownTimer_ = clock_.every(1000, [self, generation] {
        if (self)
            self->tick(generation);
    });
    emit panelShown();
}

void MeetingEndPanel::tick(quint64 generation)
{
    if (!isActive_ || generation != generation_)
        return;
    // With 3 seconds, the first two ticks show 2 and 1. The third reaches 0, emits
    // secondsChanged(0) without updating the presenter, and stops. A countdown of 0 goes to -1 on
    // its first tick.
    --seconds_;
    if (seconds_ > 0) {
        if (presenter_)
            presenter_->updateCountdown(currentLine());
        emit secondsChanged(seconds_);
        return;
    }
    emit secondsChanged(seconds_);
    // Copied because dismiss() clears onStop_. Running it after the panel has closed lets it show
    // a new countdown that this dismiss() won't take down.
    auto stop = onStop_;
    dismiss();
    runAction(stop, "Stop");
}

void MeetingEndPanel::dismiss()
{
    // The timer check also counts a panel whose flag is already down; with neither, nothing is
    // signalled.
    const bool wasShown = isActive_ || countdownTimer_.has_value();
    isActive_ = false;
    if (countdownTimer_) {
        clock_.cancel(*countdownTimer_);
        countdownTimer_.reset();
    }
    onKeep_ = nullptr;
    onStop_ = nullptr;
    if (!wasShown)
        return;
    if (presenter_)
        presenter_->closeCountdown();
    emit panelClosed();
}

void MeetingEndPanel::dismiss(quint64 token)
{
    // 0 is never handed out, so it matches nothing.
    if (token == 0)
        return;
    if (token == shownToken_ && isActive_) {
        dismiss();
        return;
    }
    // A token above the one shown is still queued; recording it lets present() drop it when it
    // arrives. An older token, or the shown one once closed, changes nothing.
    if (token > shownToken_)
        cancelledToken_ = token;
}

void MeetingEndPanel::pressKeep()
{
    if (!isActive_)
        return;
    qCInfo(lcMeetingEndPanel) << "Keep Going pressed on the countdown";
    auto keep = onKeep_;
    dismiss();
    runAction(keep, "Keep Going");
}

void MeetingEndPanel::pressStop()
{
    if (!isActive_)
        return;
    // Told apart from the countdown running out, which stops the recording the same way.
    qCInfo(lcMeetingEndPanel) << "Stop pressed on the countdown";
    auto stop = onStop_;
    dismiss();
    runAction(stop, "Stop");
}

QString MeetingEndPanel::countdownLine(const QString& reason, int seconds, CountdownConclusion conclusion)
{
    // For reason "No audio" and 5 seconds: "No audio. Stopping in 5s", or "No audio. Closing in
    // 5s, recording continues".
    if (conclusion == CountdownConclusion::stopsRecording)
        return reason + QStringLiteral(". Stopping in ") + QString::number(seconds) + QStringLiteral("s");
    return reason + QStringLiteral(". Closing in ") + QString::number(seconds) + QStringLiteral("s, recording continues");
}

QString MeetingEndPanel::currentLine() const { return countdownLine(reason_, seconds_, conclusion_); }

void MeetingEndPanel::setPresenter(MeetingEndPresenter* presenter) { presenter_ = presenter; }

QString toString(MeetingEndPanel::CountdownConclusion conclusion)
{
    switch (conclusion) {
    case MeetingEndPanel::CountdownConclusion::stopsRecording: return QStringLiteral("stopsRecording");
    case MeetingEndPanel::CountdownConclusion::keepsRecording: return QStringLiteral("keepsRecording");
    }
    return QStringLiteral("unknown");
}

} // namespace kelvara
