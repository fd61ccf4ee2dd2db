#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

namespace kelvara::ui {

// Shows a file in the desktop's file manager, selected: org.freedesktop.FileManager1.ShowItems on
// the session bus, else its folder opened through the desktop. The file itself is never opened.
class FileReveal {
public:
    using OpenFolder = std::function<bool(const QUrl&)>;

    // The session bus and QDesktopServices.
    FileReveal();
    FileReveal(QDBusConnection bus, OpenFolder openFolder);

    // True when the file manager or the folder was asked to show it.
    bool reveal(const QString& path) const;

private:
    QDBusConnection bus_;
    OpenFolder openFolder_;
};

} // namespace kelvara::ui
