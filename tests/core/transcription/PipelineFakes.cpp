/*
 * Provides test doubles for the transcription pipeline. A Gate parks a thread on a condition
 * variable until the test opens it or 60 seconds pass. ScriptedSpeech answers each speech call
 * from scripts keyed by audio file name and records every transcribe call. TestDatabase creates a
 * temporary data folder with an initialized database and reads and writes meeting rows with SQL.
 * ScriptedSpeech guards all script and record state with one mutex. It copies what a call needs
 * under the lock, then blocks, fails or reports progress outside it, so a test can call calls() or
 * Gate::waiting() while a worker is held.
 */
#include "PipelineFakes.h"

#include "core/common/StoredValues.h"
#include "core/store/DatabaseQueue.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <chrono>
#include <utility>

namespace kelvara::test {

// The flag is set under the lock and the notify happens after the lock is released. Because wait()
// checks the flag as its predicate, a thread that starts waiting after open() returns at once.
void Gate::open()
{
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

// waiting_ is counted under the same mutex so waiting() can tell a test that a worker is parked.
// The predicate also absorbs spurious wakeups. The result is false only when 60 seconds pass with
// the gate still closed.
bool Gate::wait()
{
    std::unique_lock lock(mutex_);
    ++waiting_;
    const bool opened = cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
    --waiting_;
    return opened;
}

bool Gate::waiting() const
{
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

SpeechModelAvailability ScriptedSpeech::modelAvailability(const QString&)
{
    std::lock_guard lock(mutex_);
    // The answer index is clamped to the last entry, so with answers {a, b} the first, second and
    // third questions get a, b, b. The counter keeps growing and is what availabilityQuestions()
    // reports.
    const size_t at = std::min<size_t>(size_t(availabilityQuestions_), availability_.size() - 1);
    ++availabilityQuestions_;
    return availability_[at];
}

void ScriptedSpeech::prepareAssets(const QString&) {}

std::vector<RecognizedSegment> ScriptedSpeech::transcribeContinuing(const std::vector<float>& leadIn, const QString& audioPath,
                                                                    const QString& locale, const QStringList& contextStrings,
                                                                    double reportedLeadInSeconds)
{
    {
        std::lock_guard lock(mutex_);
        // The lead-in and reported seconds are parked here for the transcribe call below. That
        // call takes them with std::exchange, so they attach to exactly one recorded Call.
        nextLeadIn_ = leadIn;
        nextReported_ = reportedLeadInSeconds;
    }
    // An empty progress callback is passed, so continued transcriptions report no audio-time
    // progress.
    return transcribe(audioPath, locale, contextStrings, {});
}

std::vector<RecognizedSegment> ScriptedSpeech::transcribe(const QString& audioPath, const QString&,
                                                          const QStringList& contextStrings,
                                                          const std::function<void(double)>& onAudioTimeProcessed)
{
    const QString name = QFileInfo(audioPath).fileName();
    Gate* gate = nullptr;
    std::function<void()> failure;
    std::vector<RecognizedSegment> segments;
    {
        std::lock_guard lock(mutex_);
        // The call is recorded before the file check, so a call for a missing file still appears
        // in calls(). std::exchange resets the parked lead-in to empty and 0.0, so a later plain
        // transcribe records none.
        calls_.push_back(Call{name, contextStrings, std::exchange(nextLeadIn_, {}), std::exchange(nextReported_, 0.0)});
        if (auto it = gates_.find(name); it != gates_.end())
            gate = it->second;
        if (auto it = failures_.find(name); it != failures_.end())
            failure = it->second;
        if (auto it = heard_.find(name); it != heard_.end())
            segments = it->second;
    }
    // This check runs after the lock is released and before the gate, so a missing file throws
    // without ever holding at a gate.
    if (!QFileInfo::exists(audioPath))
        throw std::runtime_error("no such file");
    // The return value of wait() is not used. After a 60-second timeout the call simply proceeds.
    if (gate)
        gate->wait();
    // The scripted failure runs after the gate. A test can therefore hold a call and then have it
    // raise once released.
    if (failure)
        failure();
    // Progress is reported once per scripted segment, with that segment's end converted to
    // seconds. For example, a segment ending at 2750 ms reports 2.75.
    for (const auto& s : segments) {
        if (onAudioTimeProcessed)
            onAudioTimeProcessed(double(s.endMs) / 1000.0);
    }
    return segments;
}

QStringList ScriptedSpeech::vocabularyTerms()
{
    std::lock_guard lock(mutex_);
    return terms_;
}

void ScriptedSpeech::requestModel(const QString& trigger)
{
    std::lock_guard lock(mutex_);
    triggers_ << trigger;
}

// Scripts are keyed by bare file name because transcribe strips the directory with
// QFileInfo::fileName. A second hear for the same name replaces the first.
void ScriptedSpeech::hear(const QString& fileName, std::vector<RecognizedSegment> segments)
{
    std::lock_guard lock(mutex_);
    heard_[fileName] = std::move(segments);
}

void ScriptedSpeech::fail(const QString& fileName, std::function<void()> raise)
{
    std::lock_guard lock(mutex_);
    failures_[fileName] = std::move(raise);
}

// Only the pointer is stored, so the Gate must outlive every transcribe call that can reach it.
void ScriptedSpeech::holdAt(const QString& fileName, Gate* gate)
{
    std::lock_guard lock(mutex_);
    gates_[fileName] = gate;
}

void ScriptedSpeech::setAvailability(SpeechModelAvailability a) { setAvailabilitySequence({a}); }

// Resetting the counter makes the new sequence start from its first answer.
void ScriptedSpeech::setAvailabilitySequence(std::vector<SpeechModelAvailability> answers)
{
    std::lock_guard lock(mutex_);
    availability_ = std::move(answers);
    availabilityQuestions_ = 0;
}

void ScriptedSpeech::setTerms(QStringList terms)
{
    std::lock_guard lock(mutex_);
    terms_ = std::move(terms);
}

std::vector<ScriptedSpeech::Call> ScriptedSpeech::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

QStringList ScriptedSpeech::requestedTriggers() const
{
    std::lock_guard lock(mutex_);
    return triggers_;
}

int ScriptedSpeech::availabilityQuestions() const
{
    std::lock_guard lock(mutex_);
    return availabilityQuestions_;
}

// dataFolder_ is initialized in the member list before the body, so the manager is built over an
// existing temporary folder and then initialized.
TestDatabase::TestDatabase() : dataFolder_(makeTempDir(QStringLiteral("data")))
{
    manager_ = std::make_unique<DatabaseManager>(dataFolder_);
    manager_->initializeDatabase();
}

namespace {
// Meeting ids are stored as blobs, so every id lookup binds the uuidToBlob bytes rather than text.
void bindUuid(SQLite::Statement& s, int i, const QUuid& id)
{
    const QByteArray blob = uuidToBlob(id);
    s.bind(i, blob.constData(), int(blob.size()));
}
// Distinguishes a NULL column (nullopt) from stored text, including empty text.
std::optional<QString> optionalText(const SQLite::Column& c)
{
    if (c.isNull())
        return std::nullopt;
    return QString::fromStdString(c.getString());
}
} // namespace

QUuid TestDatabase::insertMeeting(const QString& title, const QString& audioDirectory, const QString& status,
                                  std::optional<qint64> activeAudioSeconds, int startedMinutesAgo)
{
    const QUuid id = QUuid::createUuid();
    // The start time is moved back 60 seconds per minute, so startedMinutesAgo = 5 gives a time
    // 300 seconds before now. The same text fills started_at, created_at and updated_at.
    const QString started = timeToText(QDateTime::currentDateTimeUtc().addSecs(-60 * startedMinutesAgo));
    db().write([&](SQLite::Database& conn) {
        SQLite::Statement insert(conn,
                                 "INSERT INTO meetings (id, title, started_at, audio_directory, status, created_at, "
                                 "updated_at, active_audio_seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        bindUuid(insert, 1, id);
        insert.bind(2, title.toStdString());
        insert.bind(3, started.toStdString());
        insert.bind(4, audioDirectory.toStdString());
        insert.bind(5, status.toStdString());
        insert.bind(6, started.toStdString());
        insert.bind(7, started.toStdString());
        // Without a value, parameter 8 is bound as SQL NULL.
        if (activeAudioSeconds)
            insert.bind(8, static_cast<int64_t>(*activeAudioSeconds));
        else
            insert.bind(8);
        insert.exec();
    });
    return id;
}

QString TestDatabase::status(const QUuid& id)
{
    return db().read([&](SQLite::Database& conn) {
        SQLite::Statement q(conn, "SELECT status FROM meetings WHERE id = ?");
        bindUuid(q, 1, id);
        // Returns an empty QString when no meeting has this id.
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
    });
}

std::optional<QString> TestDatabase::errorMessage(const QUuid& id)
{
    return db().read([&](SQLite::Database& conn) -> std::optional<QString> {
        SQLite::Statement q(conn, "SELECT error_message FROM meetings WHERE id = ?");
        bindUuid(q, 1, id);
        // nullopt covers both a missing meeting row and a NULL error_message.
        return q.executeStep() ? optionalText(q.getColumn(0)) : std::nullopt;
    });
}

std::optional<QString> TestDatabase::tags(const QUuid& id)
{
    return db().read([&](SQLite::Database& conn) -> std::optional<QString> {
        SQLite::Statement q(conn, "SELECT tags FROM meetings WHERE id = ?");
        bindUuid(q, 1, id);
        return q.executeStep() ? optionalText(q.getColumn(0)) : std::nullopt;
    });
}

std::optional<TestDatabase::StoredTranscript> TestDatabase::transcript(const QUuid& id)
{
    return db().read([&](SQLite::Database& conn) -> std::optional<StoredTranscript> {
        SQLite::Statement q(conn,
                            "SELECT id, full_text, whisper_model, language, processing_time_seconds FROM transcripts "
                            "WHERE meeting_id = ?");
        bindUuid(q, 1, id);
        // Only the first matching transcript row is read. transcriptCount lets a test check how
        // many rows exist.
        if (!q.executeStep())
            return std::nullopt;
        StoredTranscript t;
        const SQLite::Column idColumn = q.getColumn(0);
        // The transcript's raw id blob is kept so the segments query can bind exactly the same
        // bytes.
        const QByteArray transcriptId(static_cast<const char*>(idColumn.getBlob()), idColumn.getBytes());
        t.fullText = QString::fromStdString(q.getColumn(1).getString());
        t.model = QString::fromStdString(q.getColumn(2).getString());
        t.language = QString::fromStdString(q.getColumn(3).getString());
        t.processingTimeIsNull = q.getColumn(4).isNull();
        // Segments come back in rowid order, which is the order they were inserted.
        SQLite::Statement s(conn,
                            "SELECT text, start_ms, end_ms, speaker FROM segments WHERE transcript_id = ? ORDER BY rowid");
        s.bind(1, transcriptId.constData(), int(transcriptId.size()));
        while (s.executeStep())
            t.segments.push_back(DetailedSegment{QString::fromStdString(s.getColumn(0).getString()),
                                                 s.getColumn(1).getInt64(), s.getColumn(2).getInt64(),
                                                 QString::fromStdString(s.getColumn(3).getString())});
        return t;
    });
}

int TestDatabase::transcriptCount(const QUuid& id)
{
    return db().read([&](SQLite::Database& conn) {
        SQLite::Statement q(conn, "SELECT COUNT(*) FROM transcripts WHERE meeting_id = ?");
        bindUuid(q, 1, id);
        // COUNT(*) always yields one row, so the step result needs no check.
        q.executeStep();
        return q.getColumn(0).getInt();
    });
}

} // namespace kelvara::test
