#pragma once

#include <QString>

namespace kelvara {

// Appends the backslash escape that JSON strings and YAML double-quoted scalars spell alike
// (\" \\ \n \r \t) and returns true; returns false, appending nothing, for any other character.
bool appendBackslashEscape(QChar c, QString& out);

} // namespace kelvara
