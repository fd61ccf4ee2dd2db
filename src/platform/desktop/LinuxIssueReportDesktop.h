#pragma once

#include "platform/desktop/IssueReportDesktop.h"

#include <QDBusConnection>

namespace kelvara {

// xdg-email for the message, the installed link opener for links, and the file manager's
// org.freedesktop.FileManager1.ShowItems on the session bus.
class LinuxIssueReportDesktop : public IssueReportDesktop {
public:
    explicit LinuxIssueReportDesktop(QDBusConnection bus = QDBusConnection::sessionBus());

    void composeMail(const QString& to, const QString& subject, const QString& body, const QString& attachment,
                     std::function<void(bool)> done) override;
    void openUrl(const QUrl& url) override;
    void revealFile(const QString& path, std::function<void(bool)> done) override;

private:
    QDBusConnection bus_;
};

} // namespace kelvara
