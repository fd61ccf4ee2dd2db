/*
 * Provides support for meeting-library tests: a temporary meeting database, helpers that write and
 * read meetings and transcripts through the database queue, a capture of one Qt logging category,
 * a latch that holds worker threads, and a fixture that wires the meeting service to fakes and a
 * manual clock. The fixture constructor builds its collaborators in dependency order, because
 * later services take references to earlier ones. makeService then assembles the meeting service
 * from them. The destructor drains background work before releasing them. start, settle and
 * advanceSeconds drive the service by alternating background waits with main-thread event
 * processing.
 */
#include "MeetingTestSupport.h"
#include "core/common/TaskPool.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThreadPool>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvara::test {

// An empty dataFolder gets a fresh temp directory. When open is false the manager is built but
// never initialised, and queue stays empty.
MeetingDatabase::MeetingDatabase(bool open, const QString& dataFolder)
    : folder(dataFolder.isEmpty() ? makeTempDir(QStringLiteral("data")) : dataFolder),
      manager(std::make_unique<DatabaseManager>(folder))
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
    // A fresh UUID makes each meeting's audio directory unique.
    m.audioDirectory = QStringLiteral("/nonexistent/audio/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.status = status;
    m.createdAt = startedAt;
    m.updatedAt = startedAt;
    // Only non-recording meetings get an end. A start of 10:00 gives endedAt 10:10 and 600
    // seconds, while a recording meeting leaves both unset.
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
    // The engine and language strings are fixed, and the creation time is the current UTC time,
    // not the manual clock.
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
// The Qt message handler is a plain function with no user data, so it finds the live capture
// through this global. A newer capture replaces the older one.
std::atomic<LogCapture*> activeCapture{nullptr};
}

LogCapture::LogCapture(const char* category) : category_(QString::fromLatin1(category))
{
    // The pointer is stored before the handler is installed, so the first routed message already
    // finds this capture.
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

QStringList LogCapture::messages(QtMsgType type) const
{
    std::lock_guard lock(mutex_);
    QStringList found;
    // messages_ and types_ are appended together under the same lock, so index i refers to one
    // message in both.
    for (qsizetype i = 0; i < messages_.size(); ++i) {
        if (types_[i] == type)
            found << messages_[i];
    }
    return found;
}

bool LogCapture::contains(const QString& text) const
{
    // messages() returns a copy taken under the lock, so this scan runs without holding it.
    for (const QString& m : messages()) {
        if (m.contains(text))
            return true;
    }
    return false;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogCapture* self = activeCapture.load();
    // Messages with no category, or from another category, are not recorded.
    if (self && context.category && self->category_ == QLatin1String(context.category)) {
        std::lock_guard lock(self->mutex_);
        self->messages_.append(message);
        self->types_.append(type);
    }
    // Every message is still passed on to the handler that was installed before, when there is
    // one.
    if (self && self->previous_)
        self->previous_(type, context, message);
}

void Latch::wait()
{
    std::unique_lock lock(mutex);
    // The count rises under the mutex before blocking, so waitForWaiters can see threads that have
    // reached the latch.
    ++waiting;
    cv.wait(lock, [this] { return open; });
    --waiting;
}

void Latch::release()
{
    {
        std::lock_guard lock(mutex);
        // open is set under the mutex so a waiter cannot miss it between its predicate check and
        // going to sleep.
        open = true;
    }
    cv.notify_all();
}

bool Latch::waitForWaiters(int count)
{
    // A safety limit only: the outcome never depends on it.
    for (int i = 0; i < 20000 && waiting.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // With 1 ms sleeps, the limit gives up after at least 20000 ms. The result reports whether
    // count threads actually arrived.
    return waiting.load() >= count;
}

MeetingFixture::MeetingFixture(bool openDatabase, Recogniser recogniser) : database(openDatabase, AppPaths::dataFolder())
{
    QDir().mkpath(audioRoot());
    defaults = std::make_unique<DefaultsStore>(makeTempDir(QStringLiteral("config")) + QStringLiteral("/defaults.ini"));
    notices = std::make_unique<NotificationPanel>(clock);
    // Each shown notice is copied into shown in order, which noticeTitles reads.
    QObject::connect(notices.get(), &NotificationPanel::noticeShown, [this] {
        if (notices->current())
            shown.push_back(*notices->current());
    });
    endPanel = std::make_unique<MeetingEndPanel>(clock);
    projects = std::make_unique<ProjectService>(ProjectService::Collaborators{
        *database.manager, *defaults, clock, *notices, events, ExportFiles(), {},
        [] { return ExportLocale{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()}; }});

    // These lambdas read recorder and capture only when called, after those members exist. The
    // monitor's lambda checks recorder, since it may run before recorder is built.
    monitor = std::make_unique<AudioLevelMonitor>(clock, levels, [this] { return recorder && recorder->isPaused(); });
    microphones = std::make_unique<MicrophoneManager>(devices, *defaults);
    tap = std::make_unique<AudioTapService>(clock, [this] { return system.makeStream(); }, levels);
    capture = std::make_unique<AudioCaptureService>(AudioCaptureService::Collaborators{
        clock, [this] { return mic.makeEngine(); }, *tap, *monitor, *microphones, permissions, *notices,
        [this](const QString&) { return freeSpace; }});
    recorder = std::make_unique<RecordingCoordinator>(
        clock, monitor.get(), [this] { capture->pauseCapture(); }, [this] { return capture->resumeCapture(); });

    // realSpeech must exist before chunks and transcription are built, because pipelineSpeech()
    // picks it over the scripted speech only when it is set.
    if (recogniser == Recogniser::pocketSphinx) {
        diagnostics = std::make_unique<SpeechModelDiagnosticsStore>(clock);
        PocketSphinxSpeechEngine::Settings settings;
        settings.modelDirectories = {QStringLiteral("/usr/share/pocketsphinx/model/en-us")};
        engine = std::make_unique<PocketSphinxSpeechEngine>(settings);
        backend = std::make_unique<SpeechAnalyzerTranscriptionBackend>(*engine, clock, *diagnostics);
        realSpeech = std::make_unique<BackendPipelineSpeech>(
            *backend, *diagnostics,
            BackendPipelineSpeech::Links{[] { return QStringList{QStringLiteral("Kelvara")}; },
                                         [](const QString&) {}});
    }
    chunks = std::make_unique<ChunkTranscriptionQueue>(pipelineSpeech(), *database.manager, calendarService, clock);
    transcription = std::make_unique<TranscriptionService>(TranscriptionService::Collaborators{
        pipelineSpeech(), *database.manager, *chunks, *recorder, *notices, calendarService, clock, audioRoot(),
        [] { return std::optional<qint64>(); }});

    autoStop = std::make_unique<AutoStopService>(AutoStopService::Collaborators{
        clock, *endPanel, *notices, events, [this] { return recorder->isRecording(); },
        [this] { return recorder->isPaused(); }, [this] { return monitor->silenceDurationSeconds(); },
        [this] { return levels.effectivePowerLevel(); }, [this] { service->stopActiveMeeting(); }});
    // autoStop's stop lambda calls service, which exists only once makeService has run.
    makeService();
}

MeetingFixture::~MeetingFixture()
{
    // Teardown order: the service's background tasks finish first, then transcription goes idle,
    // then capture stops. The fake system audio's held starts and stops are released before the
    // shared task pool is awaited.
    if (service)
        service->waitForBackgroundTasks();
    service.reset();
    transcription->waitUntilIdle();
    capture->reset();
    tap->stopCapture();
    system.releaseStarts();
    system.releaseStops();
    transcription.reset();
    chunks.reset();
    projects->drainExportQueue();
    kelvara::taskPool().waitForDone();
}

void MeetingFixture::makeService(Clock* serviceClock)
{
    // The old service is destroyed before its replacement is built, so two never exist at once.
    service.reset();
    // serviceClock replaces the clock only for the service; every other collaborator keeps the
    // fixture's clock.
    MeetingService::Collaborators c{*database.manager, *defaults, serviceClock ? *serviceClock : clock, *notices, *projects, *capture, *recorder,
                                    *monitor, permissions, *autoStop, *chunks, *transcription, calendar, callEnd,
                                    MeetingService::SpeechModel{
                                        [this] { return pipelineSpeech().modelAvailability(QStringLiteral("en_US")); },
                                        [this] { ++downloadRetries; },
                                        [this](const QString& trigger) { modelChecks << trigger; }},
                                    audioRoot()};
    // model is called on each request, so a test can swap it after the service is built.
    c.configuredLanguageModel = [this](DatabaseQueue&) { return model(); };
    c.locateExportedFile = locator;
    service = std::make_unique<MeetingService>(std::move(c));
}

std::optional<Meeting> MeetingFixture::start(const std::optional<QString>& title, const std::optional<QUuid>& projectId)
{
    auto meeting = service->startMeeting(std::nullopt, title, projectId);
    settle();
    return meeting;
}

void MeetingFixture::settle()
{
    // Three rounds are used because finished background work can queue main-thread work that
    // starts more background work.
    for (int i = 0; i < 3; ++i) {
        service->waitForBackgroundTasks();
        processEvents();
    }
}

void MeetingFixture::advanceSeconds(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        // Time moves in single seconds so per-second work fires each second. For example,
        // advanceSeconds(3) advances 1000 ms three times, processing events after each step.
        clock.advance(1000);
        processEvents();
    }
}

QStringList MeetingFixture::noticeTitles() const
{
    QStringList titles;
    for (const auto& n : shown)
        titles << n.title;
    return titles;
}

Project MeetingFixture::boundFolder(const QString& name)
{
    auto project = projects->createProject(name, makeTempDir(QStringLiteral("vault")));
    // EXPECT records a failure without stopping the test.
    EXPECT_TRUE(project.has_value());
    return *project;
}

QString MeetingFixture::exportNow(const Meeting& meeting, const Project& project, const QString& text)
{
    // The transcript is stored first so the export has a saved row to work from.
    const Transcript transcript = insertTranscript(db(), meeting.id, text);
    return projects->exportTranscriptToFolder(transcript, meeting, project);
}

} // namespace kelvara::test
