#include "MeetingTestSupport.h"

#include "support/TestSupport.h"

#include <atomic>

namespace kelvara::test {

TestDatabase::TestDatabase(bool open)
    : folder(makeTempDir(QStringLiteral("data"))), manager(std::make_unique<DatabaseManager>(folder))
{
    if (open) {
        manager->initializeDatabase();
        queue = manager->database();
    }
}

Meeting makeMeeting(const QString& title, const QDateTime& startedAt, MeetingStatus status)
{
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = title;
    m.startedAt = startedAt;
    m.audioDirectory = QStringLiteral("/nonexistent/audio/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.status = status;
    m.createdAt = startedAt;
    m.updatedAt = startedAt;
    if (status != MeetingStatus::recording) {
        m.endedAt = startedAt.addSecs(600);
        m.durationSeconds = 600;
    }
    return m;
}

void insertMeeting(DatabaseQueue& db, const Meeting& meeting)
{
    db.write([&](SQLite::Database& d) { meeting.insert(d); });
}

Transcript insertTranscript(DatabaseQueue& db, const QUuid& meetingId, const QString& text)
{
    Transcript t{QUuid::createUuid(), meetingId, text, QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"),
                 std::nullopt, QDateTime::currentDateTimeUtc()};
    db.write([&](SQLite::Database& d) { t.insert(d); });
    return t;
}

std::optional<Meeting> fetchMeeting(DatabaseQueue& db, const QUuid& id)
{
    return db.read([&](SQLite::Database& d) { return Meeting::fetchOne(d, id); });
}

namespace {
std::atomic<LogCapture*> activeCapture{nullptr};
}

LogCapture::LogCapture(const char* category) : category_(QString::fromLatin1(category))
{
    activeCapture.store(this);
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(previous_);
    activeCapture.store(nullptr);
}

QStringList LogCapture::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& m : messages()) {
        if (m.contains(text))
            return true;
    }
    return false;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* self = activeCapture.load();
    if (self && context.category && self->category_ == QLatin1String(context.category)) {
        std::lock_guard lock(self->mutex_);
        self->messages_.append(message);
    }
    if (self && self->previous_)
        self->previous_(type, context, message);
}

} // namespace kelvara::test
