#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace kelvara {

// What an issue report needs of the desktop: a new message in the user's mail program, opening a
// link or folder, and showing a file in the file manager. Main thread only; answers come later on
// the main thread.
class IssueReportDesktop {
public:
    virtual ~IssueReportDesktop() = default;

    // Starts a message to to with the file attached; done(false) when no mail program took it.
    virtual void composeMail(const QString& to, const QString& subject, const QString& body,
                             const QString& attachment, std::function<void(bool)> done) = 0;
    // Opens a link (mailto:, file:) with the desktop's handler.
    virtual void openUrl(const QUrl& url) = 0;
    // Shows the file selected in the file manager; done(false) when no file manager answered.
    virtual void revealFile(const QString& path, std::function<void(bool)> done) = 0;
};

} // namespace kelvara
