/*
 * Turns a System Settings deep link into a command line for an installed settings program.
 * commandFor checks the link's scheme, takes the first table row whose link part occurs in the
 * URL, and orders that row's candidates by desktop: the KDE program first when XDG_CURRENT_DESKTOP
 * lists KDE, else the GNOME one, then any desktop-independent programs. The first candidate that
 * findExecutable resolves is returned with its path in place of the program name.
 */
#include "core/common/DesktopSettingsPanels.h"

#include <vector>

namespace kelvara::DesktopSettingsPanels {

namespace {
// One row per settings page: the panel in GNOME's and KDE's settings programs, and a program that
// works on any desktop. Automation and Apple Intelligence have no page on Linux.
struct Panels {
    QString linkPart;
    QString gnome; // gnome-control-center page (gnome-control-center --list)
    QString kde;   // systemsettings module
    QStringList anyDesktop;
};

const std::vector<Panels>& table()
{
    // Built once, on the first call, and shared by every later call.
    static const std::vector<Panels> rows{
        {QStringLiteral("Privacy_Microphone"), QStringLiteral("sound"), QStringLiteral("kcm_pulseaudio"),
         {QStringLiteral("pavucontrol"), QStringLiteral("pavucontrol-qt")}},
        {QStringLiteral("Privacy_ScreenCapture"), QStringLiteral("sound"), QStringLiteral("kcm_pulseaudio"),
         {QStringLiteral("pavucontrol"), QStringLiteral("pavucontrol-qt")}},
        {QStringLiteral("Privacy_Accessibility"), QStringLiteral("universal-access"), QStringLiteral("kcm_access"), {}},
        {QStringLiteral("com.apple.preference.notifications"), QStringLiteral("notifications"), QStringLiteral("kcm_notifications"), {}},
    };
    return rows;
}
} // namespace

bool isSettingsLink(const QString& url) { return url.startsWith(QLatin1String("x-apple.systempreferences:")); }

std::optional<QStringList> commandFor(const QString& url, const std::function<QString(const QString&)>& findExecutable,
                                      const QString& desktop)
{
    if (!isSettingsLink(url))
        return std::nullopt;
    // Rows are matched by substring, so the first row whose part occurs anywhere in the URL wins.
    for (const Panels& row : table()) {
        if (!url.contains(row.linkPart))
            continue;
        const QStringList gnome{QStringLiteral("gnome-control-center"), row.gnome};
        const QStringList kde{QStringLiteral("systemsettings"), row.kde};
        std::vector<QStringList> candidates;
        // "ubuntu:GNOME" splits into "ubuntu" and "GNOME"; only an exact, case-sensitive "KDE"
        // entry puts KDE's program first.
        const QStringList desktops = desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (desktops.contains(QStringLiteral("KDE")))
            candidates = {kde, gnome};
        else
            candidates = {gnome, kde};
        // These programs are run with no arguments and only after both desktop programs.
        for (const QString& program : row.anyDesktop)
            candidates.push_back({program});
        for (const QStringList& candidate : candidates) {
            const QString path = findExecutable(candidate.first());
            if (path.isEmpty())
                continue;
            QStringList command = candidate;
            // The arguments stay; only the name becomes the path, e.g. {"systemsettings",
            // "kcm_access"} keeps "kcm_access" after the found path.
            command.first() = path;
            return command;
        }
        // A matched row with nothing installed ends the search; later rows are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kelvara::DesktopSettingsPanels
