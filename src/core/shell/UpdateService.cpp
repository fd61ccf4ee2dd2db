/*
 * A started flag gates one informational notice; no version lookup happens anywhere here.
 */
#include "core/shell/UpdateService.h"

#include "core/notices/NotificationPanel.h"

namespace kelvara {

UpdateService& UpdateService::shared()
{
    static UpdateService service(NotificationPanel::shared());
    return service;
}

UpdateService::UpdateService(NotificationPanel& panel) : panel_(panel) {}

void UpdateService::startUpdater() { started_ = true; }

void UpdateService::checkForUpdates()
{
    // Before startUpdater a check is silently ignored, matching canCheckForUpdates.
    if (!started_)
        return;
    panel_.show(QStringLiteral("arrow.down.circle"), NoticeColor::systemBlue, QStringLiteral("Updates come from your package manager"),
                QStringLiteral("Install new versions of Kelvara the way you installed it."), std::nullopt, {}, 8.0);
}

} // namespace kelvara
