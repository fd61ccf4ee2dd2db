#pragma once

#include <QString>

namespace kelvara {

// A user's answer to one of our desktop notifications.
struct NotificationResponse {
    // The action of a click on the notification itself.
    static inline const QString defaultActionIdentifier = QStringLiteral("default");

    QString categoryIdentifier;
    QString actionIdentifier;
};

} // namespace kelvara
