#include "platform/desktop/LinuxIssueReportDesktop.h"

#include "core/common/SettingsLinks.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcIssueDesktop, "com.kelvara.IssueReportDesktop")

namespace kelvara {

namespace {
constexpr int kShowItemsTimeoutMs = 5000;
}

LinuxIssueReportDesktop::LinuxIssueReportDesktop(QDBusConnection bus) : bus_(std::move(bus)) {}

void LinuxIssueReportDesktop::composeMail(const QString& to, const QString& subject, const QString& body,
                                          const QString& attachment, std::function<void(bool)> done)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty()) {
        qCInfo(lcIssueDesktop, "xdg-email is not installed");
        done(false);
        return;
    }
    // Arguments go to the program as they stand: no shell sees the subject or body.
    QStringList args{QStringLiteral("--subject"), subject, QStringLiteral("--body"), body};
    if (!attachment.isEmpty())
        args << QStringLiteral("--attach") << attachment;
    args << to;
    auto* process = new QProcess;
    auto answered = std::make_shared<bool>(false);
    auto finish = [process, answered, done](bool ok) {
        if (*answered)
            return;
        *answered = true;
        done(ok);
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
        if (code != 0 || status != QProcess::NormalExit)
            qCInfo(lcIssueDesktop, "xdg-email failed with %d", code);
        finish(code == 0 && status == QProcess::NormalExit);
        Q_UNUSED(process);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, args);
}

void LinuxIssueReportDesktop::openUrl(const QUrl& url) { SettingsLinks::open(url.toString(QUrl::FullyEncoded)); }

void LinuxIssueReportDesktop::revealFile(const QString& path, std::function<void(bool)> done)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    if (!bus_.isConnected()) {
        done(false);
        return;
    }
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kShowItemsTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [done](QDBusPendingCallWatcher* w) {
        const bool ok = !w->isError();
        if (!ok)
            qCInfo(lcIssueDesktop).noquote() << "No file manager showed the file:" << w->error().message();
        done(ok);
        w->deleteLater();
    });
}

} // namespace kelvara
