/*
 * Builds problem reports: identity texts and live system facts form a diagnostics block that heads
 * both the issue e-mail body and the exported log file. Log-file lines pass through reportLine,
 * which keeps the program's own categories, reshapes stamps and redacts messages, and
 * recentLogLines keeps the newest of them. reportIssue drives the desktop through
 * IssueReportDesktop, falling back from an attached mail to a mailto link and the file shown in
 * the file manager. shared() wires the process-wide instance and its file notice.
 */
#include "core/shell/SupportService.h"

#include "core/common/Clock.h"
#include "core/common/Logging.h"
#include "core/common/StoredValues.h"
#include "core/library/ExportFiles.h"
#include "core/notices/NotificationPanel.h"
#include "core/shell/BuildSettings.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "platform/desktop/LinuxIssueReportDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>

#include <cstdlib>

Q_LOGGING_CATEGORY(lcSupport, "com.kelvara.SupportService")

namespace kelvara {

namespace {
// Only its length, 23 characters, is used here: a log line's stamp fills exactly that many
// characters, so the category bracket follows at once.
const QString kFileStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
const QString kCategoryPrefix = QStringLiteral("com.kelvara");

QString orQuestionMark(const QString& text) { return text.isEmpty() ? QStringLiteral("?") : text; }

QString firstLineOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The device-tree model ends in a NUL.
    QString text = QString::fromUtf8(file.read(4096));
    // Cut at the first NUL, then at the first newline, then trimmed; a file that cannot be opened
    // gives an empty string, which hardwareModel treats as a miss.
    text = text.section(QChar(0), 0, 0).section(QLatin1Char('\n'), 0, 0).trimmed();
    return text;
}
} // namespace

SupportService& SupportService::shared()
{
    // Declared before the service, so it is destroyed after the service that keeps a reference to
    // it.
    static LinuxIssueReportDesktop desktop;
    static SupportService service(Clock::system(), SpeechModelDiagnosticsStore::shared(), desktop,
                                  Identity{BuildSettings::version(), BuildSettings::build(), BuildSettings::supportEmail()});
    // Runs once, on the first call, so the notice is installed a single time.
    static const bool noticeSet = [] {
        service.setFileNotice([](const QString& path) {
            NotificationPanel::shared().show(QStringLiteral("doc.on.doc"), NoticeColor::systemBlue,
                                             QStringLiteral("Diagnostics file saved"), diagnosticsFileNoticeBody(path,
                                             QDir::homePath()), std::nullopt, nullptr, 20.0);
        });
        return true;
    }();
    Q_UNUSED(noticeSet);
    return service;
}

QString SupportService::diagnosticsFileNoticeBody(const QString& path, const QString& home)
{
    QString shown = QDir::cleanPath(path);
    const QString homePrefix = QDir::cleanPath(home) + QLatin1Char('/');
    // The isEmpty test matters: an empty home cleans to an empty string, making the prefix a bare
    // slash that any absolute path matches. Example: /home/user/.cache/x/f.log with home
    // /home/user/ shows ~/.cache/x/f.log.
    if (!home.isEmpty() && shown.startsWith(homePrefix))
        shown = QStringLiteral("~/") + shown.mid(homePrefix.size());
    return QStringLiteral("Attach it to your report. It's at ") + shown;
}

SupportService::SupportService(Clock& clock, SpeechModelDiagnosticsStore& diagnostics, IssueReportDesktop& desktop,
                               Identity identity)
    : clock_(clock), diagnostics_(diagnostics), desktop_(desktop), identity_(std::move(identity))
{
}

QString SupportService::appVersion() const { return orQuestionMark(identity_.version); }
QString SupportService::appBuild() const { return orQuestionMark(identity_.build); }

QString SupportService::osVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
}

QString SupportService::hardwareModel()
{
    for (const QString& path : {QStringLiteral("/sys/class/dmi/id/product_name"), QStringLiteral("/proc/device-tree/model")}) {
        const QString model = firstLineOf(path);
        if (!model.isEmpty())
            return model;
    }
    return QStringLiteral("Unknown");
}

QString SupportService::cpuArchitecture() { return QSysInfo::currentCpuArchitecture(); }

QString SupportService::issueSubject() const
{
    return QStringLiteral("Kelvara issue report, ") + appVersion() + QStringLiteral(" (") + appBuild() + QStringLiteral(")");
}

QString SupportService::diagnosticBlock() const
{
    return QStringLiteral("----- Diagnostics (please keep) -----\nApp: ") + QStringLiteral("Kelvara") + QStringLiteral(" ")
        + appVersion() + QStringLiteral(" (build ") + appBuild() + QStringLiteral(")\nSystem: ") + osVersion()
        + QStringLiteral("\nMachine: ") + hardwareModel() + QStringLiteral(" (") + cpuArchitecture()
        + QStringLiteral(")\nSpeech model: ") + diagnostics_.snapshot().summary()
        + QStringLiteral("\n-------------------------------------");
}

QString SupportService::issueBody(const QString& userDescription) const
{
    return QStringLiteral("Please describe what went wrong (what you did, what you expected, and what happened):\n\n")
        + userDescription + QStringLiteral("\n\n\n") + diagnosticBlock();
}

std::optional<QUrl> SupportService::mailtoURL(const QString& to, const QString& subject, const QString& body)
{
    // toPercentEncoding keeps exactly the ASCII letters, digits and "-._~".
    const QString text = QStringLiteral("mailto:") + to + QStringLiteral("?subject=")
        + QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QStringLiteral("&body=")
        + QString::fromLatin1(QUrl::toPercentEncoding(body));
    // The recipient goes in unencoded, while subject and body are fully encoded, so an & or =
    // inside them cannot start another query field.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QString> SupportService::reportLine(const QString& fileLine)
{
    // File layout: "yyyy-MM-dd HH:mm:ss.zzz [category] level: message".
    const qsizetype stampLength = kFileStampFormat.size();
    // The stamp fills characters 0 to 22, so the bracket must be at 23 and 24 and the category
    // begins at 25; 26 characters is the shortest line that can pass this check.
    if (fileLine.size() < stampLength + 3 || fileLine.mid(stampLength, 2) != QStringLiteral(" ["))
        return std::nullopt;
    const qsizetype categoryEnd = fileLine.indexOf(QStringLiteral("] "), stampLength + 2);
    if (categoryEnd < 0)
        return std::nullopt;
    const QString category = fileLine.mid(stampLength + 2, categoryEnd - stampLength - 2);
    // Accepts the prefix itself or a dotted subcategory of it, so a category that only begins with
    // the same letters is dropped.
    if (category != kCategoryPrefix && !category.startsWith(kCategoryPrefix + QLatin1Char('.')))
        return std::nullopt;
    // Where controls sat on screen serves scripted runs, not a person reading a report; a log
    // written with it switched on would otherwise crowd the report's entries out.
    if (category.endsWith(QStringLiteral(".layout")))
        return std::nullopt;
    const auto stamp = timeFromText(fileLine.left(stampLength));
    if (!stamp)
        return std::nullopt;
    QString message = fileLine.mid(categoryEnd + 2);
    const qsizetype levelEnd = message.indexOf(QStringLiteral(": "));
    // Strips a leading level word: at most 8 characters before the first colon and space, none of
    // them a space, so "warning: " goes but "Saved the file: " keeps its text.
    if (levelEnd >= 0 && levelEnd <= 8 && !message.left(levelEnd).contains(QLatin1Char(' ')))
        message = message.mid(levelEnd + 2);
    // Milliseconds are dropped and the stamp is written in UTC, so every entry reads in one zone
    // whatever the machine's local time.
    return stamp->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")) + QStringLiteral(" [") + category + QStringLiteral("] ")
        + Logging::redacted(message);
}

std::optional<QStringList> SupportService::recentLogLines(int sinceSeconds, int maxEntries) const
{
    const QDateTime since = clock_.now().addSecs(-std::abs(sinceSeconds));
    QStringList lines;
    for (const QString& entry : Logging::entriesSince(since)) {
        if (const auto line = reportLine(entry))
            lines << *line;
    }
    // The newest entries say most about the problem being reported.
    if (maxEntries >= 0 && lines.size() > maxEntries)
        lines = lines.mid(lines.size() - maxEntries);
    return lines;
}

std::optional<QString> SupportService::recentLogText(int sinceSeconds, int maxEntries) const
{
    const auto lines = recentLogLines(sinceSeconds, maxEntries);
    if (!lines)
        return std::nullopt;
    // Whole minutes, rounded down: 1800 seconds reads 30 min, 90 reads 1 min.
    return diagnosticBlock() + QStringLiteral("\n\nRecent logs (") + QString::number(lines->size())
        + QStringLiteral(" entries, last ") + QString::number(std::abs(sinceSeconds) / 60) + QStringLiteral(" min):\n")
        + lines->join(QLatin1Char('\n')) + QStringLiteral("\n");
}

QString SupportService::diagnosticsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Kelvara");
}

std::optional<QString> SupportService::exportRecentLogs(int sinceSeconds, int maxEntries) const
{
    const auto text = recentLogText(sinceSeconds, maxEntries);
    if (!text)
        return std::nullopt;
    const QString folder = diagnosticsFolder();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcSupport, "Cannot create the diagnostics folder");
        return std::nullopt;
    }
    // Set every time, so a folder that already existed with wider rights is narrowed to its owner.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString path = folder + QStringLiteral("/Kelvara-diagnostics-")
        + QString::number(clock_.now().toSecsSinceEpoch()) + QStringLiteral(".log");
    try {
        ExportFiles::writeAtomically(path, text->toUtf8());
    } catch (const std::exception&) {
        qCWarning(lcSupport, "Cannot write the diagnostics file");
        return std::nullopt;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

void SupportService::openMailtoDraft(const QString& subject, const QString& body)
{
    if (const auto url = mailtoURL(supportEmail(), subject, body))
        desktop_.openUrl(*url);
}

void SupportService::reveal(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Only when the file manager reports it could not show the file does the fallback run: open
    // the folder, log the path, then the notice.
    desktop_.revealFile(path, [this, folder, path](bool shown) {
        if (shown)
            return;
        desktop_.openUrl(QUrl::fromLocalFile(folder));
        // Opening the folder reports nothing back, and may have failed too: the path is said.
        qCInfo(lcSupport).noquote() << "Diagnostics file written to" << path;
        if (fileNotice_)
            fileNotice_(path);
    });
}

void SupportService::reportIssue(bool includeLogs)
{
    const QString subject = issueSubject();
    const QString body = issueBody(QString());
    // With no support address includeLogs is ignored: the file of the last 30 minutes, up to 5000
    // entries, is exported and shown.
    if (supportEmail().isEmpty()) {
        // Nowhere to send it: the user gets the file to pass on.
        if (const auto file = exportRecentLogs(1800, 5000))
            reveal(*file);
        return;
    }
    // No file, because logs were not wanted or the export failed, means a plain mailto draft; with
    // a file the compose window with the attachment comes first, and only if it reports not sent
    // does the mailto draft open and the file get shown for attaching by hand.
    const std::optional<QString> file = includeLogs ? exportRecentLogs(1800, 5000) : std::nullopt;
    if (!file) {
        openMailtoDraft(subject, body);
        return;
    }
    const QString path = *file;
    desktop_.composeMail(supportEmail(), subject, body, path, [this, subject, body, path](bool sent) {
        if (sent)
            return;
        openMailtoDraft(subject, body);
        reveal(path);
    });
}

} // namespace kelvara
