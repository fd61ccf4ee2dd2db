#pragma once

#include <QString>

namespace kelvara::test {

// A library as an earlier start left it: the database in dataFolder, migrated, holding count
// meetings.
void saveLibrary(const QString& dataFolder, int count);
// The meetings a start on dataFolder finds.
qint64 meetingCount(const QString& dataFolder);

} // namespace kelvara::test
