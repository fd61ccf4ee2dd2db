#include "core/notices/DesktopCountdownPresenter.h"

#include "platform/notify/DesktopNotifications.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcDesktopCountdown, "com.kelvara.MeetingEndPanel")

namespace kelvara {

namespace {
const QString kTitle = QStringLiteral("Meeting ended?");
} // namespace

DesktopCountdownPresenter::DesktopCountdownPresenter(MeetingEndPanel& panel, DesktopNotifications& notifications,
                                                     MeetingEndPresenter* fallback, QObject* parent)
    : QObject(parent), panel_(&panel), notifications_(notifications), fallback_(fallback)
{
    panel.setPresenter(this);
    notifications_.setCategoryActions(category, {{keepActionIdentifier, QStringLiteral("Keep Going")},
                                                 {stopActionIdentifier, QStringLiteral("Stop")}});
    connect(&notifications_, &DesktopNotifications::notificationAnswered, this, &DesktopCountdownPresenter::answered);
    connect(&notifications_, &DesktopNotifications::notShown, this, [this](quint32 id, const QString&) {
        if (id == 0 || id != notificationId_)
            return;
        notificationId_ = 0;
        presentFallback();
    });
}

DesktopCountdownPresenter::~DesktopCountdownPresenter()
{
    if (panel_ && panel_->presenter() == this)
        panel_->setPresenter(nullptr);
    if (notificationId_ != 0)
        notifications_.close(notificationId_);
}

void DesktopCountdownPresenter::presentCountdown(const QString& line)
{
    closeCountdown();
    // Critical, so the question stays on screen until answered or the countdown ends.
    line_ = line;
    notificationId_ = notifications_.post(category, kTitle, line, DesktopNotifications::Urgency::critical);
    if (notificationId_ == 0)
        presentFallback();
}

void DesktopCountdownPresenter::presentFallback()
{
    if (fallback_) {
        showsFallback_ = true;
        fallback_->presentCountdown(line_);
    } else {
        qCInfo(lcDesktopCountdown) << "No notification server took the countdown; it runs unseen";
    }
}

void DesktopCountdownPresenter::updateCountdown(const QString& line)
{
    // Where the server has yet to answer, the update waits for it; should it never answer, the
    // fallback starts from the latest line.
    line_ = line;
    if (notificationId_ != 0)
        notifications_.update(notificationId_, kTitle, line);
    else if (showsFallback_)
        fallback_->updateCountdown(line);
}

void DesktopCountdownPresenter::closeCountdown()
{
    if (notificationId_ != 0) {
        notifications_.close(notificationId_);
        notificationId_ = 0;
    }
    if (showsFallback_) {
        showsFallback_ = false;
        fallback_->closeCountdown();
    }
}

void DesktopCountdownPresenter::answered(quint32 id, const QString& answeredCategory, const QString& action)
{
    if (id == 0 || id != notificationId_ || answeredCategory != category || !panel_)
        return;
    // A click on the notification itself chooses neither: the countdown goes on. Some servers
    // leave a notification up after one of its buttons is chosen, so an answer takes it down.
    if (action != keepActionIdentifier && action != stopActionIdentifier)
        return;
    notifications_.close(id);
    notificationId_ = 0;
    if (action == keepActionIdentifier)
        panel_->pressKeep();
    else
        panel_->pressStop();
}

} // namespace kelvara
