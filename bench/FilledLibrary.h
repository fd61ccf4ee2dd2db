#pragma once

#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Transcript.h"

#include <QDateTime>
#include <QUuid>

#include <functional>

namespace kelvara::bench {

// A library of `count` finished half-hour meetings, one a day up to today, each with the transcript
// `transcriptOf(i)`, written in one transaction into the database of `dataFolder`.
inline void fillLibrary(const QString& dataFolder, int count, const std::function<QString(int)>& transcriptOf)
{
    DatabaseManager manager(dataFolder);
    manager.initializeDatabase();
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-count);
    manager.database()->write([&](SQLite::Database& d) {
        for (int i = 0; i < count; ++i) {
            Meeting m;
            m.id = QUuid::createUuid();
            m.title = QStringLiteral("Weekly sync %1").arg(i);
            m.startedAt = start.addDays(i);
            m.endedAt = m.startedAt.addSecs(1800);
            m.durationSeconds = 1800;
            m.audioDirectory = QStringLiteral("/nonexistent/%1").arg(i);
            m.status = MeetingStatus::complete;
            m.createdAt = m.startedAt;
            m.updatedAt = m.startedAt;
            m.insert(d);
            Transcript t{QUuid::createUuid(), m.id, transcriptOf(i), QStringLiteral("apple_speech_analyzer"),
                         QStringLiteral("en"), std::nullopt, m.startedAt};
            t.insert(d);
        }
    });
}

} // namespace kelvara::bench
