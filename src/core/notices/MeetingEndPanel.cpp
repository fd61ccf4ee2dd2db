#include "core/notices/MeetingEndPanel.h"

#include "core/common/Clock.h"
#include "core/common/MainThread.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcMeetingEndPanel, "com.kelvara.MeetingEndPanel")

namespace kelvara {

MeetingEndPanel& MeetingEndPanel::shared()
{
    static MeetingEndPanel* panel = new MeetingEndPanel(Clock::system());
    return *panel;
}

MeetingEndPanel::MeetingEndPanel(Clock& clock) : clock_(clock) {}

MeetingEndPanel::~MeetingEndPanel()
{
    if (countdownTimer_)
        clock_.cancel(*countdownTimer_);
}

void MeetingEndPanel::show(const QString& reason, int countdownSeconds, CountdownConclusion conclusion,
                           std::function<void()> onKeep, std::function<void()> onStop)
{
    QPointer<MeetingEndPanel> self(this);
    onMain([self, reason, countdownSeconds, conclusion, onKeep = std::move(onKeep), onStop = std::move(onStop)]() mutable {
        if (!self)
            return;
        self->dismiss();
        self->reason_ = reason;
        self->seconds_ = countdownSeconds;
        self->conclusion_ = conclusion;
        self->onKeep_ = std::move(onKeep);
        self->onStop_ = std::move(onStop);
        self->isActive_ = true;
        qCInfo(lcMeetingEndPanel).noquote() << "Countdown:" << self->currentLine();
        self->countdownTimer_ = self->clock_.every(1000, [self] {
            if (!self || !self->isActive_)
                return;
            --self->seconds_;
            emit self->secondsChanged(self->seconds_);
            if (self->seconds_ > 0)
                return;
            auto stop = self->onStop_;
            self->dismiss();
            if (stop)
                stop();
        });
        emit self->panelShown();
    });
}

void MeetingEndPanel::dismiss()
{
    const bool wasShown = isActive_ || countdownTimer_.has_value();
    isActive_ = false;
    if (countdownTimer_) {
        clock_.cancel(*countdownTimer_);
        countdownTimer_.reset();
    }
    onKeep_ = nullptr;
    onStop_ = nullptr;
    if (wasShown)
        emit panelClosed();
}

void MeetingEndPanel::pressKeep()
{
    if (!isActive_)
        return;
    auto keep = onKeep_;
    dismiss();
    if (keep)
        keep();
}

void MeetingEndPanel::pressStop()
{
    if (!isActive_)
        return;
    auto stop = onStop_;
    dismiss();
    if (stop)
        stop();
}

QString MeetingEndPanel::countdownLine(const QString& reason, int seconds, CountdownConclusion conclusion)
{
    if (conclusion == CountdownConclusion::stopsRecording)
        return reason + QStringLiteral(". Stopping in ") + QString::number(seconds) + QStringLiteral("s");
    return reason + QStringLiteral(". Closing in ") + QString::number(seconds) + QStringLiteral("s, recording continues");
}

QString MeetingEndPanel::currentLine() const { return countdownLine(reason_, seconds_, conclusion_); }

} // namespace kelvara
