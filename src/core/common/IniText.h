#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

namespace kelvara {

// The text of an INI settings file holding values, byte for byte as QSettings' INI form writes it
// for a new file: keys without a '/' under [General], the others under the section named by their
// first part, sorted; strings, numbers and booleans as text, byte arrays as @ByteArray(…), lists
// joined by ", " (a one-item list as its item, an empty one as @Invalid()), other types as
// QSettings streams them. QSettings reads it back. The text is built in memory so that a save can
// check every byte of it reached the disk, which QSettings' own writing does not.
QByteArray iniFileText(const QMap<QString, QVariant>& values);

// key as QSettings keeps it: no leading, trailing or doubled '/'.
QString iniNormalizedKey(const QString& key);

} // namespace kelvara
