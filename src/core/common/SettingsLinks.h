#pragma once

#include <QString>

#include <functional>

namespace kelvara {

// Opens URLs and System Settings deep links ("x-apple.systempreferences:…"). The UI installs an
// opener at start-up; without one (tests, headless) a request is logged and nothing opens. Deep
// links with no Linux equivalent are logged and ignored by the opener.
namespace SettingsLinks {
void open(const QString& url);
// Whether open(url) leads somewhere here: any ordinary link; a settings deep link only when a
// settings panel for it is installed. A link that cannot open gets no button.
bool canOpen(const QString& url);
void setOpener(std::function<void(const QString&)> opener);
} // namespace SettingsLinks

} // namespace kelvara
