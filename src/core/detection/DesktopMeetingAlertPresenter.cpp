#include "core/detection/DesktopMeetingAlertPresenter.h"

#include "platform/notify/DesktopNotifications.h"

#include <QLoggingCategory>

#include <utility>

Q_LOGGING_CATEGORY(lcDesktopMeetingAlert, "com.kelvara.MeetingAlertPanel.desktop")

namespace kelvara {

DesktopMeetingAlertPresenter::DesktopMeetingAlertPresenter(MeetingAlertPanel& panel, DesktopNotifications& notifications,
                                                           MeetingAlertPresenter* fallback,
                                                           std::function<bool()> fallbackAllowed, QObject* parent)
    : QObject(parent), panel_(&panel), notifications_(notifications), fallback_(fallback),
      fallbackAllowed_(std::move(fallbackAllowed))
{
    panel.setPresenter(this);
    notifications_.setCategoryActions(category, {{copyAndStartActionIdentifier, QStringLiteral("Copy Consent Notice & Start")},
                                                 {startActionIdentifier, QStringLiteral("Start")}});
    connect(&notifications_, &DesktopNotifications::notificationAnswered, this, &DesktopMeetingAlertPresenter::answered);
    connect(&notifications_, &DesktopNotifications::notificationClosed, this,
            [this](quint32 id, const QString&) { closedByServer(id); });
    connect(&notifications_, &DesktopNotifications::notShown, this, [this](quint32 id, const QString&) { notShown(id); });
}

DesktopMeetingAlertPresenter::~DesktopMeetingAlertPresenter()
{
    if (panel_ && panel_->presenter() == this)
        panel_->setPresenter(nullptr);
    if (notificationId_ != 0)
        notifications_.close(notificationId_);
}

void DesktopMeetingAlertPresenter::presentAlert(const QString& appName)
{
    closeAlert();
    appName_ = appName;
    // The server is asked for the panel's life; the panel's own timer takes it down all the same,
    // for servers that keep notifications longer.
    notificationId_ = notifications_.post(category, MeetingAlertPanel::headline(appName), QStringLiteral("Kelvara"),
                                          DesktopNotifications::Urgency::normal,
                                          int(MeetingAlertPanel::autoDismissSeconds * 1000), soundName);
    if (notificationId_ == 0)
        presentFallback(appName);
}

void DesktopMeetingAlertPresenter::presentFallback(const QString& appName)
{
    if (fallback_ && fallbackAllowed_ && fallbackAllowed_()) {
        showsFallback_ = true;
        fallback_->presentAlert(appName);
        return;
    }
    qCInfo(lcDesktopMeetingAlert).noquote()
        << "No notification server and no window to offer the call without taking focus; offer not drawn:" << appName;
}

void DesktopMeetingAlertPresenter::closeAlert()
{
    if (notificationId_ != 0) {
        notifications_.close(std::exchange(notificationId_, 0));
    }
    if (showsFallback_) {
        showsFallback_ = false;
        fallback_->closeAlert();
    }
}

void DesktopMeetingAlertPresenter::answered(quint32 id, const QString& answeredCategory, const QString& action)
{
    // An offer replaced or closed since keeps no say over the one on screen now.
    if (id == 0 || id != notificationId_ || answeredCategory != category || !panel_)
        return;
    // Not every server takes a notification down after an action: one left up would offer to
    // start a recording that runs already, or has ended.
    notifications_.close(std::exchange(notificationId_, 0));
    if (action == copyAndStartActionIdentifier)
        panel_->copyConsentNoticeAndStart();
    else if (action == startActionIdentifier)
        panel_->start();
    else
        panel_->dismiss(); // a click on the notification itself takes it away and starts nothing
}

void DesktopMeetingAlertPresenter::closedByServer(quint32 id)
{
    if (id == 0 || id != notificationId_ || !panel_)
        return;
    notificationId_ = 0;
    panel_->dismiss();
}

void DesktopMeetingAlertPresenter::notShown(quint32 id)
{
    if (id == 0 || id != notificationId_)
        return;
    notificationId_ = 0;
    presentFallback(appName_);
}

} // namespace kelvara
