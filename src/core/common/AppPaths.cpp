/*
 * Builds the per-user Kelvara folders from the XDG variables with home-relative fallbacks, and
 * tells by real location whether one path lies inside a folder.
 */
#include "core/common/AppPaths.h"

#include <QDir>
#include <QFileInfo>

namespace kelvara::AppPaths {

namespace {
QString xdg(const char* variable, const QString& fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore a relative value.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // With XDG_DATA_HOME unset or relative and home /home/u, dataFolder() becomes
    // /home/u/.local/share/Kelvara.
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + fallbackUnderHome);
}
} // namespace

QString dataFolder() { return xdg("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Kelvara"); }

QString audioFolder() { return dataFolder() + QStringLiteral("/audio"); }

QString stateFolder() { return xdg("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/Kelvara"); }

QString configFolder() { return xdg("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Kelvara"); }

bool isInside(const QString& path, const QString& base)
{
    const QString realBase = QFileInfo(base).canonicalFilePath();
    const QString realPath = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so a missing path or base never
    // counts as inside.
    if (realBase.isEmpty() || realPath.isEmpty())
        return false;
    // The added slash keeps /x/Kelvara2 from matching base /x/Kelvara, and makes base not inside
    // itself.
    return realPath.startsWith(realBase + QLatin1Char('/'));
}

} // namespace kelvara::AppPaths
