#pragma once

#include "core/detection/NotificationResponse.h"

#include <QObject>

#include <functional>

namespace kelvara {

class DesktopNotifications;

// Hands the user's answers to our notifications to the service that owns the category:
// "MEETING_DETECTED" and "MEETING_AUTO_STOP" to the meeting detector, "AUTO_STOP_SILENCE" to the
// silence prompt; anything else goes nowhere. Main thread.
class NotificationDelegate : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(const NotificationResponse&)> meetingDetector;
        std::function<void(const QString& actionIdentifier)> autoStop;
    };

    static NotificationDelegate& shared();
    NotificationDelegate(DesktopNotifications& notifications, Handlers handlers, QObject* parent = nullptr);

    // Starts receiving the answers; idempotent.
    void install();
    // The three categories and their actions.
    void registerCategories();
    // Routes one answer by its category (exact text); the handler runs before this returns.
    void route(const NotificationResponse& response);

private:
    DesktopNotifications& notifications_;
    Handlers handlers_;
    bool installed_ = false;
};

} // namespace kelvara
