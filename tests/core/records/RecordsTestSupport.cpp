/*
 * Builds the Records tab's test fixture: a temporary folder that holds a database and a defaults
 * file, scripted library callbacks that log what the model asks, and helpers that insert meetings
 * and transcripts directly. library() returns callbacks that capture the fixture, so any model
 * built from recordsCollaborators() or cardCollaborators() must not outlive it. Meetings come from
 * meeting(), which gives them a fixed start offset by minutes. insert() and insertTranscript()
 * write them in one write call each, so tests can read them back with stored().
 */
#include "core/records/RecordsTestSupport.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QTimeZone>

namespace kelvara::test {

RecordsFixture::RecordsFixture(bool openDatabase)
    : folder(makeTempDir(QStringLiteral("records"))),
      manager(std::make_unique<DatabaseManager>(folder)),
      defaults(std::make_unique<DefaultsStore>(folder + QStringLiteral("/defaults.ini"))),
      modelDownload(std::make_unique<ModelDownloadService>(ModelDownloadService::Dependencies{}))
{
    // With openDatabase false, the manager exists but the database is never initialized.
    if (openDatabase)
        manager->initializeDatabase();
}

RecordsFixture::~RecordsFixture() = default;

RecordsLibrary RecordsFixture::library()
{
    RecordsLibrary library;
    // Each lambda captures this and reads scripted at call time, so a test can change its outcome
    // after the model is built.
    library.currentMeetingId = [this] { return scripted.current; };
    library.retryTranscription = [this](const QUuid& id) { scripted.retries.push_back(id); };
    // Every call is logged. The row is renamed only when the scripted outcome is stored and the
    // meeting still exists, and the outcome is returned either way.
    library.updateTitle = [this](const QUuid& id, const QString& title) {
        scripted.titleWrites.emplace_back(id, title);
        if (scripted.titleOutcome == MeetingService::TitleUpdate::stored) {
            db().write([&](SQLite::Database& d) {
                auto row = Meeting::fetchOne(d, id);
                if (row) {
                    row->title = title;
                    row->update(d);
                }
            });
        }
        return scripted.titleOutcome;
    };
    library.allProjects = [this] {
        // Counts reads so tests can check how often the project list is fetched.
        ++scripted.projectReads;
        return scripted.projects;
    };
    return library;
}

RecordsModel::Collaborators RecordsFixture::recordsCollaborators()
{
    return RecordsModel::Collaborators{*manager, recording, router, *modelDownload, events, *defaults, clock, library()};
}

TranscriptionCardModel::Collaborators RecordsFixture::cardCollaborators()
{
    return TranscriptionCardModel::Collaborators{*manager, recording, router, clock, library()};
}

Meeting RecordsFixture::meeting(const QString& title, int minutes, MeetingStatus status)
{
    // For example, minutes = 30 gives a start of 10:30 UTC and an end at 10:40, 600 s later.
    const QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc()).addSecs(minutes * 60);
    Meeting m;
    m.id = QUuid::createUuid();
    m.title = title;
    m.startedAt = start;
    // The path under "gone" is never created, so the meeting's audio folder is missing.
    m.audioDirectory = folder + QStringLiteral("/gone/") + m.id.toString(QUuid::WithoutBraces);
    m.status = status;
    m.createdAt = start;
    m.updatedAt = start;
    m.endedAt = start.addSecs(600);
    m.durationSeconds = 600;
    return m;
}

Meeting RecordsFixture::insert(const Meeting& m)
{
    db().write([&](SQLite::Database& d) { m.insert(d); });
    return m;
}

Meeting RecordsFixture::insert(const QString& title, int minutes, MeetingStatus status)
{
    return insert(meeting(title, minutes, status));
}

Transcript RecordsFixture::insertTranscript(const QUuid& meetingId, const QStringList& lines, const std::vector<qint64>& starts)
{
    Transcript t{QUuid::createUuid(), meetingId, lines.join(u'\n'), QStringLiteral("apple_speech_analyzer"), QStringLiteral("en"),
                 std::nullopt, QDateTime::currentDateTimeUtc()};
    std::vector<Segment> segments;
    // Segments are made only for as many lines as there are start times; with no starts the
    // transcript is stored without segments. Each segment lasts 1000 ms.
    for (size_t i = 0; i < starts.size() && i < size_t(lines.size()); ++i) {
        QString text = lines[qsizetype(i)];
        // A line with no speaker prefix keeps its full text and is attributed to "Me".
        QString speaker = QStringLiteral("Me");
        if (text.startsWith(QStringLiteral("Me: ")))
            text = text.mid(4);
        else if (text.startsWith(QStringLiteral("Them: "))) {
            text = text.mid(6);
            speaker = QStringLiteral("Them");
        }
        segments.push_back(Segment{QUuid::createUuid(), t.id, text, starts[i], starts[i] + 1000, speaker});
    }
    // The transcript and its segments go in within one write.
    db().write([&](SQLite::Database& d) {
        t.insert(d);
        Records::insertAll(d, segments);
    });
    return t;
}

QString RecordsFixture::audioFolder() { return makeTempDir(QStringLiteral("audio")); }

std::optional<Meeting> RecordsFixture::stored(const QUuid& id)
{
    return db().read([&](SQLite::Database& d) { return Meeting::fetchOne(d, id); });
}

void RecordsFixture::setStatus(const QUuid& id, MeetingStatus status, const std::optional<QString>& error)
{
    // The meeting must exist, since the fetched row is used without a check.
    db().write([&](SQLite::Database& d) {
        auto row = Meeting::fetchOne(d, id);
        row->status = status;
        row->errorMessage = error;
        row->update(d);
    });
}

} // namespace kelvara::test
