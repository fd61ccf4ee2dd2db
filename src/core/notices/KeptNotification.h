#pragma once

#include "core/common/Clock.h"
#include "platform/notify/DesktopNotifications.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace kelvara {

// The desktop notification of a kept notice (one holding the only copy of a dictation): it stays
// reachable until the user answers or closes it, without flooding the notification server.
// - It is posted asking never to expire. A server that takes it down anyway (it expired, it closed
//   it at once, even before its id reached us, another client closed it) gets it again after a
//   growing delay (repostDelaysMs), at most that many times.
// - While no server shows it (between two posts, after the last, with no server running, or once
//   the user answered it there) it is held in Kelvara: heldInKelvara() says a window of ours should
//   draw it when one takes the focus.
// - A new server (the one before restarted or was replaced) gets it at once, with the count anew.
// - After any answer it is taken down here, as some servers leave an answered notification up.
// Main thread; its delays run on the given clock.
class KeptNotification : public QObject {
    Q_OBJECT
public:
    // The waits before each post again; after the last, only a new server gets it.
    static constexpr std::array<qint64, 3> repostDelaysMs{2'000, 10'000, 60'000};

    KeptNotification(DesktopNotifications& notifications, Clock& clock, QObject* parent = nullptr);
    // Takes the notification down.
    ~KeptNotification() override;

    // Posts a notification of category (its actions set by the caller) that never expires, in place
    // of any shown before; the count of posts starts anew.
    void show(const QString& category, const QString& title, const QString& body);
    // Takes it down and posts it no more; does nothing when nothing is shown.
    void close();

    // Between show() and close(), the user's close on the desktop, or the end of the object.
    bool isActive() const { return active_; }
    // Active, but no server shows it nor has yet to answer its post.
    bool heldInKelvara() const { return active_ && handle_ == 0; }
    // The handle of the notification shown or awaiting the server; 0 when none.
    quint32 notificationId() const { return handle_; }
    // Posts since show(), those no server took included.
    int posts() const { return posts_; }

signals:
    // The user chose action on the notification ("default" for a click on it); it has been taken
    // down, and the notice is held in Kelvara.
    void answered(const QString& action);
    // The user closed it on the desktop; it is no longer active.
    void closedByUser();
    // No server shows it any more (heldInKelvara() holds).
    void held();

private:
    void post();
    void lost();
    void cancelRepost();
    void onAnswered(quint32 handle, const QString& category, const QString& action);
    void onClosed(quint32 handle, const QString& category, DesktopNotifications::CloseReason reason);
    void onNotShown(quint32 handle, const QString& category);
    void onServerChanged(bool running);

    DesktopNotifications& notifications_;
    Clock& clock_;
    QString category_;
    QString title_;
    QString body_;
    bool active_ = false;
    // Answered on the desktop: shown by Kelvara now, never posted again.
    bool answered_ = false;
    quint32 handle_ = 0;
    int posts_ = 0;
    // Posts again after a server's close so far, against repostDelaysMs.
    size_t reposts_ = 0;
    std::optional<TimerId> repost_;
};

} // namespace kelvara
