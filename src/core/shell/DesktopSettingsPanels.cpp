#include "core/shell/DesktopSettingsPanels.h"

#include <vector>

namespace kelvara::DesktopSettingsPanels {

bool isSettingsLink(const QString& url) { return url.startsWith(QLatin1String("x-apple.systempreferences:")); }

std::optional<QStringList> commandFor(const QString& url, const std::function<QString(const QString&)>& findExecutable)
{
    if (!isSettingsLink(url))
        return std::nullopt;
    std::vector<QStringList> candidates;
    if (url.contains(QLatin1String("Privacy_Microphone")) || url.contains(QLatin1String("Privacy_ScreenCapture"))) {
        candidates = {{QStringLiteral("gnome-control-center"), QStringLiteral("sound")},
                      {QStringLiteral("pavucontrol")},
                      {QStringLiteral("pavucontrol-qt")}};
    } else if (url.contains(QLatin1String("com.apple.preference.notifications"))) {
        candidates = {{QStringLiteral("gnome-control-center"), QStringLiteral("notifications")},
                      {QStringLiteral("systemsettings"), QStringLiteral("kcm_notifications")}};
    }
    for (const QStringList& candidate : candidates) {
        const QString path = findExecutable(candidate.first());
        if (path.isEmpty())
            continue;
        QStringList command = candidate;
        command.first() = path;
        return command;
    }
    return std::nullopt;
}

} // namespace kelvara::DesktopSettingsPanels
