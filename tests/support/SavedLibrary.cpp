/*
 * Writes test meetings into, and counts the meetings of, the database under a data folder; each
 * call opens a DatabaseManager of its own and runs initializeDatabase() on it first.
 */
#include "support/SavedLibrary.h"

#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"

#include <QTimeZone>

namespace kelvara::test {

void saveLibrary(const QString& dataFolder, int count)
{
    DatabaseManager manager(dataFolder);
    manager.initializeDatabase();
    manager.database()->write([count](SQLite::Database& db) {
        const QDateTime start(QDate(2025, 1, 6), QTime(9, 0), QTimeZone::utc());
        // Meeting i is titled "Standup i" and starts i days after start, e.g. count 3 gives
        // meetings on three consecutive days; each gets a fresh id.
        for (int i = 0; i < count; ++i)
            Meeting{.id = QUuid::createUuid(), .title = QStringLiteral("Standup %1").arg(i), .startedAt = start.addDays(i),
                    .audioDirectory = QStringLiteral("/a"), .createdAt = start, .updatedAt = start}
                .insert(db);
    });
}

qint64 meetingCount(const QString& dataFolder)
{
    DatabaseManager manager(dataFolder);
    manager.initializeDatabase();
    return manager.database()->read([](SQLite::Database& db) { return qint64(Meeting::fetchAll(db).size()); });
}

} // namespace kelvara::test
