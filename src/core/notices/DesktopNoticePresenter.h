#pragma once

#include "core/notices/KeptNotification.h"
#include "core/notices/NotificationPanel.h"
#include "platform/notify/DesktopNotifications.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace kelvara {

// Shows the notices of one NotificationPanel as desktop notifications, for sessions where a window
// of our own would take the keyboard focus from the user's text field (a Wayland compositor focuses
// every new top-level window). The primary button becomes the notification's action (one that
// needs the focus brings the notice up in the fallback window instead); an answer counts only for
// the notification on screen now, and takes the notification down (not every server does after an
// action). A kept notice (keptUntilAnswered) goes only by its button or the user's close: its
// notification is a KeptNotification, and while no server shows it, it is drawn in a window of
// ours as where no server runs. Registers itself with the panel for its lifetime; its timers run
// on the panel's clock.
// Main thread.
class DesktopNoticePresenter : public QObject, public NoticePresenter {
    Q_OBJECT
public:
    static inline const QString category = QStringLiteral("KELVARA_NOTICE");
    static inline const QString primaryActionIdentifier = QStringLiteral("PRIMARY");

    // Where no notification server takes a notice (known only once the server fails to answer), it
    // goes to fallback, but only while fallbackAllowed() says the fallback can draw it without taking
    // the focus; otherwise the notice is kept as the panel's state and logged, and drawn once a window
    // of ours takes the focus (ourWindowFocused). Either may be empty.
    DesktopNoticePresenter(NotificationPanel& panel, DesktopNotifications& notifications,
                           NoticePresenter* fallback = nullptr, std::function<bool()> fallbackAllowed = {},
                           QObject* parent = nullptr);
    ~DesktopNoticePresenter() override;

    void presentNotice(const Notice& notice) override;
    void closeNotice() override;

    // A window of ours has taken the focus and nothing of ours shows the notice: one that no
    // notification shows (no server took it) is drawn there now, as the fallback.
    void ourWindowFocused();

    // The handle of the notification on screen (or awaiting the server), 0 when none (or the notice
    // went to the fallback).
    quint32 notificationId() const { return notificationId_ != 0 ? notificationId_ : kept_.notificationId(); }
    bool showsFallback() const { return showsFallback_; }
    // The notification of the kept notice on screen.
    const KeptNotification& keptNotification() const { return kept_; }
    // The body a notification of notice shows: its body, then the words it holds.
    static QString notificationBody(const Notice& notice);

private:
    void answered(quint32 id, const QString& category, const QString& action);
    void notShown(quint32 id, const QString& category);
    void closedByServer(quint32 id, const QString& category, DesktopNotifications::CloseReason reason);
    void presentFallback(const Notice& notice);
    // The user's answer on the desktop, with the notification taken down already.
    void answeredOnDesktop(const QString& action);

    QPointer<NotificationPanel> panel_;
    DesktopNotifications& notifications_;
    NoticePresenter* fallback_;
    std::function<bool()> fallbackAllowed_;
    quint32 notificationId_ = 0;
    std::optional<Notice> awaited_;
    bool showsFallback_ = false;
    KeptNotification kept_;
};

} // namespace kelvara
