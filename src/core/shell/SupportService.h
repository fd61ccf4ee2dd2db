#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace kelvara {

class Clock;
class IssueReportDesktop;
class SpeechModelDiagnosticsStore;

// What a problem report needs: version texts, the diagnostics block, the program's recent log lines
// and the issue e-mail with the diagnostics file attached. Main thread for reportIssue; the rest on
// any thread. Keeps no state between calls.
class SupportService {
public:
    struct Identity {
        QString version;      // empty reads "?"
        QString build;        // empty reads "?"
        QString supportEmail; // empty: reports are written and shown, not mailed
    };

    static SupportService& shared();
    SupportService(Clock& clock, SpeechModelDiagnosticsStore& diagnostics, IssueReportDesktop& desktop, Identity identity);

    QString supportEmail() const { return identity_.supportEmail; }
    QString appVersion() const;
    QString appBuild() const;
    // The distribution's name and the kernel, "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64".
    static QString osVersion();
    // The DMI product name, else the device-tree model, else "Unknown".
    static QString hardwareModel();
    static QString cpuArchitecture();
    QString issueSubject() const;

    // Six lines, no newline at the end.
    QString diagnosticBlock() const;
    QString issueBody(const QString& userDescription) const;
    // Everything but ASCII letters, digits and "-._~" is percent-encoded as UTF-8; none when the
    // result is no valid link.
    static std::optional<QUrl> mailtoURL(const QString& to, const QString& subject, const QString& body);

    // The newest maxEntries lines of the com.kelvara categories logged in the last |sinceSeconds|,
    // oldest first, meeting values shown as "<private>".
    std::optional<QStringList> recentLogLines(int sinceSeconds, int maxEntries) const;
    // The diagnostics file's contents.
    std::optional<QString> recentLogText(int sinceSeconds, int maxEntries) const;
    // Writes the diagnostics file (owner-only, atomically) under the cache folder; its path, or none.
    std::optional<QString> exportRecentLogs(int sinceSeconds, int maxEntries) const;
    // The issue e-mail, with the diagnostics file attached when includeLogs; falls back to a plain
    // mail link and the file shown in the file manager. When no file manager shows the file, the
    // file notice (when set) tells the user where it was written.
    void reportIssue(bool includeLogs);
    void setFileNotice(std::function<void(const QString& path)> notice) { fileNotice_ = std::move(notice); }

    // One log-file line in the report's layout, or none for lines of other categories and of the
    // ".layout" categories (where controls sat on screen).
    static std::optional<QString> reportLine(const QString& fileLine);
    // Where diagnostics files go.
    static QString diagnosticsFolder();
    // What the file notice says: where the file is, the home folder written "~".
    static QString diagnosticsFileNoticeBody(const QString& path, const QString& home);

private:
    void openMailtoDraft(const QString& subject, const QString& body);
    void reveal(const QString& path);

    Clock& clock_;
    SpeechModelDiagnosticsStore& diagnostics_;
    IssueReportDesktop& desktop_;
    Identity identity_;
    std::function<void(const QString&)> fileNotice_;
};

} // namespace kelvara
