#pragma once

#include "platform/desktop/IssueReportDesktop.h"

#include <QStringList>

namespace kelvara {

// Records what was asked of the desktop, in order, and answers as the test set it.
class FakeIssueReportDesktop : public IssueReportDesktop {
public:
    void composeMail(const QString& to, const QString& subject, const QString& body, const QString& attachment,
                     std::function<void(bool)> done) override
    {
        journal << QStringLiteral("mail ") + to;
        mailSubject = subject;
        mailBody = body;
        mailAttachment = attachment;
        done(mailWorks);
    }
    void openUrl(const QUrl& url) override { journal << QStringLiteral("open ") + url.toString(QUrl::FullyEncoded); }
    void revealFile(const QString& path, std::function<void(bool)> done) override
    {
        journal << QStringLiteral("reveal ") + path;
        done(revealWorks);
    }

    bool mailWorks = true;
    bool revealWorks = true;
    QStringList journal;
    QString mailSubject;
    QString mailBody;
    QString mailAttachment;
};

} // namespace kelvara
