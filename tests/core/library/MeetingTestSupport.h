#pragma once

#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Transcript.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <memory>
#include <mutex>

namespace kelvara::test {

// A migrated meeting database in a fresh folder of the sandbox.
struct TestDatabase {
    QString folder;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;

    // Opens it unless open is false (a manager whose database is closed).
    explicit TestDatabase(bool open = true);
};

// A finished meeting value with the given title, started at startedAt.
Meeting makeMeeting(const QString& title, const QDateTime& startedAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()),
                    MeetingStatus status = MeetingStatus::complete);
void insertMeeting(DatabaseQueue& db, const Meeting& meeting);
// Stores a transcript of text for the meeting and returns it.
Transcript insertTranscript(DatabaseQueue& db, const QUuid& meetingId, const QString& text);
std::optional<Meeting> fetchMeeting(DatabaseQueue& db, const QUuid& id);

// Collects the messages of one logging category while it lives (any thread).
class LogCapture {
public:
    explicit LogCapture(const char* category);
    ~LogCapture();
    QStringList messages() const;
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QString category_;
    QtMessageHandler previous_;
    mutable std::mutex mutex_;
    QStringList messages_;
};

} // namespace kelvara::test
