/*
 * Builds a TranscriptionService over test fakes and records the after-processing hooks it fires.
 * RecordingHooks adds one text line per hook call and returns the list through calls().
 * ServiceHarness constructs the chunk queue, recording coordinator and notice panel first, then
 * the service that is handed references to them. A test creates a meeting folder, writes chunk
 * files with writeChunk, enqueues them with recordChunks and then calls transcribe. transcribe
 * blocks until the service reports it is not busy, or until 60 s pass.
 */
#include "ServiceTestSupport.h"

#include "WavFixtures.h"
#include "core/common/StoredValues.h"
#include "support/TestSupport.h"

#include <QDir>

namespace kelvara::test {

void RecordingHooks::applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                                         const std::optional<QString>& summaryText)
{
    // Appends and reads share mutex_, so calls() never copies the list while a hook running on
    // another thread changes it.
    std::lock_guard lock(mutex_);
    // An empty optional is written as "-", so a call with neither text gives "title <uuid> - -".
    calls_ << QStringLiteral("title %1 %2 %3")
                  .arg(uuidText(meetingId), transcriptText.value_or(QStringLiteral("-")),
                       summaryText.value_or(QStringLiteral("-")));
}

void RecordingHooks::autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile)
{
    std::lock_guard lock(mutex_);
    calls_ << QStringLiteral("export %1 %2").arg(uuidText(meetingId)).arg(replacedMissingFile);
}

QStringList RecordingHooks::calls() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while more calls are
    // recorded.
    return calls_;
}

ServiceHarness::ServiceHarness(DatabaseManager* database)
{
    // Without a database argument, the harness's own TestDatabase manager is used, and the queue
    // and the service get the same one. The audio root always comes from the harness's own
    // database.
    chunks = std::make_unique<ChunkTranscriptionQueue>(speech, database ? *database : this->database.manager(), calendar,
                                                       clock);
    recorder = std::make_unique<RecordingCoordinator>(clock, nullptr, [] {}, [] { return true; });
    notices = std::make_unique<NotificationPanel>(clock);
    service = std::make_unique<TranscriptionService>(TranscriptionService::Collaborators{
        speech, database ? *database : this->database.manager(), *chunks, *recorder, *notices, calendar, clock,
        this->database.audioRoot(), [this] { return freeBytes; }});
    service->setHooks(&hooks);
}

ServiceHarness::~ServiceHarness()
{
    // Opening the gate first lets work parked on it finish, so waitIdle can return. The service is
    // reset before the queue it holds a reference to.
    gate.open();
    waitIdle();
    service.reset();
    chunks.reset();
}

ServiceHarness::MeetingFolder ServiceHarness::meeting(const QString& title, std::optional<qint64> activeSeconds,
                                                      int startedMinutesAgo, const QString& status)
{
    // Each meeting gets its own folder under the audio root, named by a fresh UUID.
    const QString dir = database.audioRoot() + QLatin1Char('/') + uuidText(QUuid::createUuid());
    QDir().mkpath(dir);
    const QUuid id = database.insertMeeting(title, dir, status, activeSeconds, startedMinutesAgo);
    return MeetingFolder{id, dir};
}

QString ServiceHarness::writeChunk(const QString& dir, int index, bool withSys)
{
    // The name is zero-padded to three digits (index 7 gives chunk_007.wav), which is the same
    // pattern recordChunks enqueues.
    const QString mic = QDir(dir).filePath(QString::asprintf("chunk_%03d.wav", index));
    Wav::writeMic(mic, Wav::tone(30.0, 16000, 0.3f));
    if (withSys)
        Wav::writeSys(QDir(dir).filePath(QString::asprintf("chunk_%03d_sys.wav", index)),
                      Wav::concat(Wav::silence(15.0, 48000), Wav::tone(15.0, 48000, 0.5f, 300)));
    return mic;
}

void ServiceHarness::recordChunks(const MeetingFolder& m, int count)
{
    // Only paths are enqueued here, so the chunk files have to exist already, for example from
    // writeChunk.
    chunks->startSession(m.id);
    for (int i = 0; i < count; ++i)
        chunks->enqueueChunk(m.id, i, QDir(m.dir).filePath(QString::asprintf("chunk_%03d.wav", i)));
}

void ServiceHarness::transcribe(const MeetingFolder& m, bool force)
{
    service->startTranscription(m.id, m.dir, QStringLiteral("openai_whisper-small"), force);
    waitIdle();
}

bool ServiceHarness::waitIdle()
{
    // Returns false when the service is still busy after 60 s.
    return runUntil([this] { return !service->isBusy(); }, std::chrono::seconds(60));
}

} // namespace kelvara::test
