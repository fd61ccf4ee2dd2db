#pragma once

#include <QString>

namespace kelvara {

// The per-user folders, resolved from the XDG variables at each call (tests point them elsewhere).
namespace AppPaths {
// $XDG_DATA_HOME/Kelvara (~/.local/share/Kelvara): the database, its backup and audio/<UUID>/.
QString dataFolder();
// dataFolder()/audio
QString audioFolder();
// $XDG_STATE_HOME/Kelvara: the log file.
QString stateFolder();
// $XDG_CONFIG_HOME/Kelvara: the defaults store.
QString configFolder();
// True when path's real location lies strictly inside base's real location (links resolved).
bool isInside(const QString& path, const QString& base);
} // namespace AppPaths

} // namespace kelvara
