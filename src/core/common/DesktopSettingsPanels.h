#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvara {

// Where a System Settings deep link ("x-apple.systempreferences:…") leads on a Linux desktop: the
// program and arguments of the nearest settings panel that is installed, or none.
namespace DesktopSettingsPanels {
// findExecutable: the program's path when it is installed, else empty. desktop: the value of
// XDG_CURRENT_DESKTOP ("GNOME", "KDE", "ubuntu:GNOME"); its own settings program is tried first.
std::optional<QStringList> commandFor(const QString& url, const std::function<QString(const QString&)>& findExecutable,
                                      const QString& desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
bool isSettingsLink(const QString& url);
} // namespace DesktopSettingsPanels

} // namespace kelvara
