#pragma once

#include "core/detection/MeetingAlertPanel.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace kelvara {

class DesktopNotifications;

// Offers a detected call as a desktop notification with "Copy Consent Notice & Start" and "Start",
// for sessions where a window of our own would take the keyboard focus from the meeting (a Wayland
// compositor focuses every new top-level window). The notification lives as the panel does: it asks
// the server for the panel's 30 s and is taken down with the panel; the user closing it closes the
// panel and starts nothing. An answer counts only for the offer on screen now, and takes it down
// (not every server does after an action). Registers itself with the panel for its lifetime.
// Main thread.
class DesktopMeetingAlertPresenter : public QObject, public MeetingAlertPresenter {
    Q_OBJECT
public:
    static inline const QString category = QStringLiteral("KELVARA_MEETING_OFFER");
    static inline const QString copyAndStartActionIdentifier = QStringLiteral("COPY_NOTICE_AND_START");
    static inline const QString startActionIdentifier = QStringLiteral("START");
    // The panel rings once as it opens; the server is asked for the sound theme's short chime for
    // a new message (a ring tone would go on after the offer had been seen).
    static inline const QString soundName = QStringLiteral("message-new-instant");

    // Where no notification server takes the offer, it goes to fallback, but only while
    // fallbackAllowed() says the fallback can draw it without taking the focus; otherwise it is
    // logged. Either may be empty.
    DesktopMeetingAlertPresenter(MeetingAlertPanel& panel, DesktopNotifications& notifications,
                                 MeetingAlertPresenter* fallback = nullptr, std::function<bool()> fallbackAllowed = {},
                                 QObject* parent = nullptr);
    ~DesktopMeetingAlertPresenter() override;

    void presentAlert(const QString& appName) override;
    void closeAlert() override;

    // The handle of the offer on screen (or awaiting the server), 0 when none or in the fallback.
    quint32 notificationId() const { return notificationId_; }
    bool showsFallback() const { return showsFallback_; }

private:
    void answered(quint32 id, const QString& category, const QString& action);
    void closedByServer(quint32 id);
    void notShown(quint32 id);
    void presentFallback(const QString& appName);

    QPointer<MeetingAlertPanel> panel_;
    DesktopNotifications& notifications_;
    MeetingAlertPresenter* fallback_;
    std::function<bool()> fallbackAllowed_;
    quint32 notificationId_ = 0;
    QString appName_;
    bool showsFallback_ = false;
};

} // namespace kelvara
