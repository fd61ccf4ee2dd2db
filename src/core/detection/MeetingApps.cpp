/*
 * Keeps the fixed tables that name meeting applications, browsers and web-meeting address
 * fragments, and the catalog that matches processes and windows against them. The meeting table
 * gives both the ordered key list and a key-to-name hash. The Linux rows join each key to the
 * executables, Flatpak ids and window classes that identify it. ApplicationCatalog copies those
 * rows and lets tests put more rows in front. Lookups go in row order and return the first match.
 */
#include "core/detection/MeetingApps.h"

#include <QHash>

namespace kelvara {

namespace {

// Plain C strings keep the table a constant array. Keys are read as Latin-1 and names as UTF-8.
struct MeetingAppEntry {
    const char* bundleID;
    const char* name;
};

// The order here is the order bundleIDs() returns. Two keys may share one name, so both keys of a
// client announce the same call name. Keys must be unique, because the name hash keeps only one
// value per key.
const MeetingAppEntry kMeetingApps[] = {
    {"us.zoom.xos", "Zoom"},
    {"com.microsoft.teams2", "Teams"},
    {"com.microsoft.teams", "Teams"},
    {"com.apple.FaceTime", "FaceTime"},
    {"Cisco-Systems.Webex-Teams", "Webex"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.hnc.Discord", "Discord"},
    {"com.skype.skype", "Skype"},
    {"org.whispersystems.signal-desktop", "Signal"},
    {"com.loom.desktop", "Loom"},
    {"com.riverside.desktop", "Riverside"},
    {"com.restream.studio", "Restream"},
    {"com.around.Around", "Around"},
    {"com.tuple.Tuple", "Tuple"},
    {"com.gather.Gather", "Gather"},
    {"com.ringcentral.RingCentral", "RingCentral"},
    {"com.ringcentral.glip", "RingCentral"},
    {"com.gotomeeting.mac", "GoTo Meeting"},
    {"com.logmein.GoToMeeting", "GoTo Meeting"},
    {"com.bluejeans.BlueJeans", "BlueJeans"},
    {"com.dialpad.dialpad", "Dialpad"},
    {"com.vonage.VBC", "Vonage"},
    {"com.eight-by-eight.VirtualOffice", "8x8"},
    {"com.livestorm.desktop", "Livestorm"},
};

// Built on the first call and kept for the whole run. The C++ rules for a function-local static
// make its one-time setup happen only once, even when threads race to it.
const QHash<QString, QString>& friendlyNames()
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> map;
        for (const auto& entry : kMeetingApps)
            map.insert(QString::fromLatin1(entry.bundleID), QString::fromUtf8(entry.name));
        return map;
    }();
    return names;
}

// The display name comes from the meeting table, so a key missing from that table uses the key
// itself as its name. The window classes are optional.
ApplicationRow row(const char* bundleID, QStringList executables, QStringList flatpakIds, QStringList windowClasses = {})
{
    const QString id = QString::fromLatin1(bundleID);
    return ApplicationRow{id, MeetingApps::friendlyName(id), std::move(executables), std::move(flatpakIds),
                          std::move(windowClasses)};
}

} // namespace

namespace MeetingApps {

const QStringList& bundleIDs()
{
    static const QStringList ids = [] {
        QStringList list;
        for (const auto& entry : kMeetingApps)
            list << QString::fromLatin1(entry.bundleID);
        return list;
    }();
    return ids;
}

// Exact, case-sensitive key match against the meeting table only, so the browsers' keys give
// false.
bool isMeetingApp(const QString& bundleID) { return friendlyNames().contains(bundleID); }

// The key itself is the default value, so an unknown key is announced under its own text.
QString friendlyName(const QString& bundleID) { return friendlyNames().value(bundleID, bundleID); }

// Browsers are kept apart from the meeting table: being a browser never makes an application a
// meeting application.
const std::vector<BrowserApp>& browserApps()
{
    static const std::vector<BrowserApp> browsers = {
        {QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome")},
        {QStringLiteral("com.apple.Safari"), QStringLiteral("Safari")},
        {QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge")},
        {QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser")},
        {QStringLiteral("company.thebrowser.Browser"), QStringLiteral("Arc")},
    };
    return browsers;
}

// Matching stops at the first fragment found, so order matters wherever one address could hold two
// fragments. Fragments end in a slash so a bare host name without a path does not match.
const std::vector<URLPattern>& browserURLPatterns()
{
    static const std::vector<URLPattern> patterns = {
        {QStringLiteral("meet.google.com/"), QStringLiteral("Google Meet")},
        {QStringLiteral("teams.microsoft.com/"), QStringLiteral("Teams (web)")},
        {QStringLiteral("teams.live.com/"), QStringLiteral("Teams (web)")},
        {QStringLiteral("zoom.us/wc/"), QStringLiteral("Zoom (web)")},
        {QStringLiteral("zoom.us/j/"), QStringLiteral("Zoom (web)")},
        {QStringLiteral(".webex.com/"), QStringLiteral("Webex")},
        {QStringLiteral("bluejeans.com/"), QStringLiteral("BlueJeans")},
        {QStringLiteral("global.gotomeeting.com/"), QStringLiteral("GoTo Meeting")},
        {QStringLiteral("app.goto.com/"), QStringLiteral("GoTo Meeting")},
        {QStringLiteral("meetings.ringcentral.com/"), QStringLiteral("RingCentral")},
        {QStringLiteral("dialpad.com/meetings/"), QStringLiteral("Dialpad")},
        {QStringLiteral("8x8.vc/"), QStringLiteral("8x8")},
        {QStringLiteral("whereby.com/"), QStringLiteral("Whereby")},
        {QStringLiteral("around.co/"), QStringLiteral("Around")},
        {QStringLiteral("meet.jit.si/"), QStringLiteral("Jitsi Meet")},
        {QStringLiteral("daily.co/"), QStringLiteral("Daily")},
        {QStringLiteral("gather.town/"), QStringLiteral("Gather")},
        {QStringLiteral("pop.com/"), QStringLiteral("Pop")},
        {QStringLiteral("tandem.chat/"), QStringLiteral("Tandem")},
        {QStringLiteral("livestorm.co/"), QStringLiteral("Livestorm")},
        {QStringLiteral("demio.com/"), QStringLiteral("Demio")},
        {QStringLiteral("app.butter.us/"), QStringLiteral("Butter")},
        {QStringLiteral("streamyard.com/"), QStringLiteral("StreamYard")},
        {QStringLiteral("hopin.com/"), QStringLiteral("Hopin")},
    };
    return patterns;
}

// A plain substring test with no address parsing, so the fragment may sit anywhere in the url. An
// empty url or one with no fragment gives nullopt.
std::optional<QString> matchURL(const QString& url)
{
    for (const auto& p : browserURLPatterns()) {
        if (url.contains(p.pattern, Qt::CaseSensitive))
            return p.name;
    }
    return std::nullopt;
}

// Meeting clients come first and browsers after them. keyFor and keyForWindowClass return the
// first matching row, so a meeting client wins over a browser that claims the same name. Browser
// rows give their display names directly, because friendlyName() knows only meeting keys.
const std::vector<ApplicationRow>& linuxRows()
{
    static const std::vector<ApplicationRow> rows = [] {
        // Turns a list of C string literals into a QStringList, so the rows below stay short.
        const auto s = [](std::initializer_list<const char*> items) {
            QStringList list;
            for (const char* item : items)
                list << QString::fromLatin1(item);
            return list;
        };
        std::vector<ApplicationRow> r;
        // Meeting applications with a Linux client.
        r.push_back(row("us.zoom.xos", s({"zoom", "ZoomLauncher"}), s({"us.zoom.Zoom"})));
        r.push_back(row("com.microsoft.teams", s({"teams", "teams-for-linux"}),
                        s({"com.github.IsmaelMartinez.teams_for_linux"})));
        r.push_back(row("Cisco-Systems.Webex-Teams", s({"CiscoCollabHost"}), {}));
        r.push_back(row("com.tinyspeck.slackmacgap", s({"slack"}), s({"com.slack.Slack"})));
        r.push_back(row("com.hnc.Discord", s({"Discord", "discord"}), s({"com.discordapp.Discord"})));
        // Only these two rows list window classes. For the others, a window's class is matched
        // against their executables and Flatpak ids instead.
        r.push_back(row("com.skype.skype", s({"skypeforlinux"}), s({"com.skype.Client"}), s({"Skype"})));
        r.push_back(row("org.whispersystems.signal-desktop", s({"signal-desktop"}), s({"org.signal.Signal"}), s({"Signal"})));
        // Browsers.
        r.push_back(ApplicationRow{QStringLiteral("com.google.Chrome"), QStringLiteral("Google Chrome"),
                                   s({"chrome", "google-chrome"}), s({"com.google.Chrome"})});
        r.push_back(ApplicationRow{QStringLiteral("org.mozilla.firefox"), QStringLiteral("Firefox"),
                                   s({"firefox", "firefox-esr", "firefox-bin"}), s({"org.mozilla.firefox"})});
        r.push_back(ApplicationRow{QStringLiteral("com.microsoft.edgemac"), QStringLiteral("Microsoft Edge"),
                                   s({"msedge"}), s({"com.microsoft.Edge"})});
        r.push_back(ApplicationRow{QStringLiteral("com.brave.Browser"), QStringLiteral("Brave Browser"), s({"brave"}),
                                   s({"com.brave.Browser"})});
        return r;
    }();
    return rows;
}

} // namespace MeetingApps

// Copies the shared tables, so rows added to one catalog never reach the static tables or any
// other catalog.
ApplicationCatalog ApplicationCatalog::standard()
{
    ApplicationCatalog catalog;
    catalog.rows_ = MeetingApps::linuxRows();
    catalog.meetingIDs_ = MeetingApps::bundleIDs();
    return catalog;
}

// A row added at the front is matched before the standard rows, so a test program's executable
// wins over a standard row that claims it. Adding the same key twice lists it only once in the
// meeting keys, but the rows pile up.
ApplicationCatalog& ApplicationCatalog::addMeetingApp(const ApplicationRow& row)
{
    rows_.insert(rows_.begin(), row);
    if (!meetingIDs_.contains(row.bundleID))
        meetingIDs_ << row.bundleID;
    return *this;
}

bool ApplicationCatalog::isMeetingApp(const QString& bundleID) const { return meetingIDs_.contains(bundleID); }

// The static table comes first. After that, only rows whose key was added as a meeting application
// give a name, so a browser key returns the key itself.
QString ApplicationCatalog::friendlyName(const QString& bundleID) const
{
    if (MeetingApps::isMeetingApp(bundleID))
        return MeetingApps::friendlyName(bundleID);
    for (const auto& r : rows_) {
        if (r.bundleID == bundleID && meetingIDs_.contains(bundleID))
            return r.name;
    }
    return bundleID;
}

// Flatpak ids are checked across all rows before any executable. When a Flatpak id is given but
// matches no row, the result is empty even if the executable would match: a sandboxed process
// named "firefox" with an unknown id has no key.
QString ApplicationCatalog::keyFor(const QString& executable, const QString& flatpakId) const
{
    for (const auto& r : rows_) {
        if (!flatpakId.isEmpty() && r.flatpakIds.contains(flatpakId))
            return r.bundleID;
    }
    if (!flatpakId.isEmpty())
        return {}; // a sandboxed application is known by its id only
    for (const auto& r : rows_) {
        if (!executable.isEmpty() && r.executables.contains(executable))
            return r.bundleID;
    }
    return {};
}

// For each row in turn, its window classes, then executables, then Flatpak ids are compared
// ignoring case. The first row with any hit wins, so "DISCORD" finds the row that lists "Discord".
QString ApplicationCatalog::keyForWindowClass(const QString& wmClass) const
{
    if (wmClass.isEmpty())
        return {};
    for (const auto& r : rows_) {
        for (const QStringList* names : {&r.windowClasses, &r.executables, &r.flatpakIds}) {
            if (names->contains(wmClass, Qt::CaseInsensitive))
                return r.bundleID;
        }
    }
    return {};
}

} // namespace kelvara
