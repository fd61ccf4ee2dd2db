#pragma once

#include "core/notices/MeetingEndPanel.h"

#include <QObject>
#include <QPointer>

namespace kelvara {

class DesktopNotifications;

// Shows the "Meeting ended?" countdown as a desktop notification with "Keep Going" and "Stop", for
// sessions where a window of our own would take the keyboard focus. The countdown line is updated
// in place; an answer counts only for the countdown on screen now. Registers itself with the panel
// for its lifetime. Main thread.
class DesktopCountdownPresenter : public QObject, public MeetingEndPresenter {
    Q_OBJECT
public:
    static inline const QString category = QStringLiteral("KELVARA_MEETING_END");
    static inline const QString keepActionIdentifier = QStringLiteral("KEEP_GOING");
    static inline const QString stopActionIdentifier = QStringLiteral("STOP");

    // Where no notification server takes the countdown (known once the server fails to answer) it
    // goes to fallback (may be null): a question that stops the recording when unanswered must be
    // seen, even by a window that takes the focus.
    DesktopCountdownPresenter(MeetingEndPanel& panel, DesktopNotifications& notifications,
                              MeetingEndPresenter* fallback = nullptr, QObject* parent = nullptr);
    ~DesktopCountdownPresenter() override;

    void presentCountdown(const QString& line) override;
    void updateCountdown(const QString& line) override;
    void closeCountdown() override;

    // The handle of the notification on screen (or awaiting the server), 0 when none.
    quint32 notificationId() const { return notificationId_; }

private:
    void answered(quint32 id, const QString& category, const QString& action);
    void presentFallback();

    QPointer<MeetingEndPanel> panel_;
    DesktopNotifications& notifications_;
    MeetingEndPresenter* fallback_;
    quint32 notificationId_ = 0;
    QString line_;
    bool showsFallback_ = false;
};

} // namespace kelvara
