#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kelvara {

// How a process on this system is known as an application: the file name of its executable
// (from /proc/<pid>/exe) or its Flatpak application id.
struct ApplicationRow {
    QString bundleID;  // the key the detection tables use
    QString name;      // the display name announced for calls
    QStringList executables;
    QStringList flatpakIds;
    // The class part of its windows' WM_CLASS, beside the executables and Flatpak ids.
    QStringList windowClasses = {};
};

struct BrowserApp {
    QString bundleID;
    QString appName;
};

struct URLPattern {
    QString pattern;
    QString name;
};

// The fixed vocabulary of call detection: meeting applications, browsers and web-meeting address
// fragments. Pure tables; nothing changes them at run time.
namespace MeetingApps {
// The meeting applications' keys, in table order.
const QStringList& bundleIDs();
bool isMeetingApp(const QString& bundleID);
// The display name, or the key itself when it has none.
QString friendlyName(const QString& bundleID);
// The browsers whose front tab the detector reads, in order.
const std::vector<BrowserApp>& browserApps();
// The web-meeting address fragments in match order.
const std::vector<URLPattern>& browserURLPatterns();
// The first pattern's service name that occurs in url as a plain case-sensitive substring.
std::optional<QString> matchURL(const QString& url);
// The meeting applications and browsers with the Linux executables and Flatpak ids that identify
// them (rows without a Linux client have no executables).
const std::vector<ApplicationRow>& linuxRows();
} // namespace MeetingApps

// The tables one detector or watcher works with: the standard ones, plus rows tests add.
class ApplicationCatalog {
public:
    static ApplicationCatalog standard();

    // Adds a meeting application row (tests: a stand-in program as a meeting application).
    ApplicationCatalog& addMeetingApp(const ApplicationRow& row);

    bool isMeetingApp(const QString& bundleID) const;
    QString friendlyName(const QString& bundleID) const;
    // The key of a process, from its executable's file name or its Flatpak id; empty when it is
    // neither a meeting application nor a browser.
    QString keyFor(const QString& executable, const QString& flatpakId) const;
    // The key of a window's application from its WM_CLASS class (its window classes, executables or
    // Flatpak ids, ignoring case); empty when it names none.
    QString keyForWindowClass(const QString& wmClass) const;

private:
    std::vector<ApplicationRow> rows_;
    QStringList meetingIDs_;
};

} // namespace kelvara
