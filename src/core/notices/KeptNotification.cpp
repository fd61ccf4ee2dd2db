/*
 * Keeps one notice on the desktop until the user answers it or closes it. show resets the state
 * and posts. When the server takes the notification down for any other reason, lost reposts it
 * after the delays in repostDelaysMs. A server that appears gets it at once through
 * onServerChanged. The held signal tells the owner when no notification is up, so it can draw the
 * notice itself. Every server signal is matched to the current handle, so those for earlier posts
 * do nothing.
 */
#include "core/notices/KeptNotification.h"

#include <QLoggingCategory>
#include <QPointer>

#include <utility>

Q_LOGGING_CATEGORY(lcKeptNotification, "com.kelvara.NotificationPanel")

namespace kelvara {

KeptNotification::KeptNotification(DesktopNotifications& notifications, Clock& clock, QObject* parent)
    : QObject(parent), notifications_(notifications), clock_(clock)
{
    connect(&notifications_, &DesktopNotifications::notificationAnswered, this, &KeptNotification::onAnswered);
    connect(&notifications_, &DesktopNotifications::notificationClosed, this, &KeptNotification::onClosed);
    connect(&notifications_, &DesktopNotifications::notShown, this, &KeptNotification::onNotShown);
    connect(&notifications_, &DesktopNotifications::serverChanged, this, &KeptNotification::onServerChanged);
}

KeptNotification::~KeptNotification() { close(); }

void KeptNotification::show(const QString& category, const QString& title, const QString& body)
{
    // Closing first cancels any repost timer and handle from the previous notice, so neither
    // carries into the new one.
    close();
    category_ = category;
    title_ = title;
    body_ = body;
    active_ = true;
    answered_ = false;
    posts_ = 0;
    reposts_ = 0;
    post();
}

void KeptNotification::close()
{
    cancelRepost();
    active_ = false;
    if (handle_ != 0)
        notifications_.close(std::exchange(handle_, 0));
}

void KeptNotification::post()
{
    cancelRepost();
    ++posts_;
    // 0: the server is asked to keep it up until the user acts.
    handle_ = notifications_.post(category_, title_, body_, DesktopNotifications::Urgency::normal, 0);
    // A handle of 0 is a failed post; held lets the owner draw the notice meanwhile.
    if (handle_ == 0)
        emit held();
}

void KeptNotification::lost()
{
    // Each loss uses the next delay; once all are used, no timer is set. reposts_ restarts at show
    // and when a server appears.
    if (reposts_ < repostDelaysMs.size()) {
        const qint64 delayMs = repostDelaysMs[reposts_++];
        qCInfo(lcKeptNotification).noquote()
            << QStringLiteral("The notification server took down a kept notice; posting it again in %1 s").arg(delayMs / 1000.0);
        QPointer<KeptNotification> self(this);
        repost_ = clock_.after(delayMs, [self] {
            if (!self)
                return;
            // Cleared first, so the cancelRepost inside post() does not cancel a timer that has
            // already fired.
            self->repost_.reset();
            // Checked again because the notice may have been closed, answered or reposted while
            // the timer waited.
            if (self->active_ && !self->answered_ && self->handle_ == 0)
                self->post();
        });
    } else {
        qCInfo(lcKeptNotification) << "The notification server keeps taking down a kept notice; it stays in Kelvara";
    }
    // held is emitted on every loss, whether or not a repost is planned.
    emit held();
}

void KeptNotification::cancelRepost()
{
    if (repost_)
        clock_.cancel(*std::exchange(repost_, std::nullopt));
}

void KeptNotification::onAnswered(quint32 handle, const QString&, const QString& action)
{
    if (handle == 0 || handle != handle_)
        return;
    // Not every server takes a notification down after an action: one left up would offer an
    // answer nobody hears any more.
    notifications_.close(std::exchange(handle_, 0));
    answered_ = true;
    emit answered(action);
}

void KeptNotification::onClosed(quint32 handle, const QString&, DesktopNotifications::CloseReason reason)
{
    if (handle == 0 || handle != handle_)
        return;
    handle_ = 0;
    // Only the user's dismissal ends the notice; expiry or any other close counts as a loss and
    // leads to a repost.
    if (reason == DesktopNotifications::CloseReason::dismissedByUser) {
        close();
        emit closedByUser();
        return;
    }
    lost();
}

void KeptNotification::onNotShown(quint32 handle, const QString&)
{
    if (handle == 0 || handle != handle_)
        return;
    // No server took it: posting again would only wait as long again; a server that appears gets it.
    handle_ = 0;
    emit held();
}

void KeptNotification::onServerChanged(bool running)
{
    // Nothing to repost for a notice that is closed or already answered.
    if (!active_ || answered_)
        return;
    // A post still awaiting its answer is answered by the new server.
    if (handle_ != 0 && notifications_.isPosted(handle_))
        return;
    handle_ = 0;
    if (running) {
        // A new server restarts the repost budget and gets the notice at once.
        reposts_ = 0;
        post();
        return;
    }
    // With no server, a pending repost is cancelled and the owner draws the notice.
    cancelRepost();
    emit held();
}

} // namespace kelvara
