#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelvara {

// Where a System Settings deep link ("x-apple.systempreferences:…") leads on a Linux desktop: the
// program and arguments of the nearest settings panel that is installed, or none.
namespace DesktopSettingsPanels {
// findExecutable: the program's path when it is installed, else empty.
std::optional<QStringList> commandFor(const QString& url, const std::function<QString(const QString&)>& findExecutable);
bool isSettingsLink(const QString& url);
} // namespace DesktopSettingsPanels

} // namespace kelvara
