#pragma once

#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/CalendarService.h"
#include "core/library/AutoStopService.h"
#include "core/library/MeetingDetectionHooks.h"
#include "core/library/MeetingService.h"
#include "core/library/ProjectService.h"
#include "core/llm/LanguageModel.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Meeting.h"
#include "core/store/Transcript.h"
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/PipelineFakes.h"
#include "core/transcription/TranscriptionService.h"
#include "platform/audio/FakeAudioDeviceList.h"
#include "platform/audio/FakeAudioInput.h"
#include "platform/audio/FakeAudioPermissionProbe.h"
#include "platform/audio/FakeSystemAudio.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kelvara::test {

// A migrated meeting database in a fresh folder of the sandbox.
struct MeetingDatabase {
    QString folder;
    std::unique_ptr<DatabaseManager> manager;
    std::shared_ptr<DatabaseQueue> queue;

    // Opens it unless open is false (a manager whose database is closed).
    explicit MeetingDatabase(bool open = true, const QString& folder = {});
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
    // The messages logged at that level.
    QStringList messages(QtMsgType type) const;
    bool contains(const QString& text) const;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QString category_;
    QtMessageHandler previous_;
    mutable std::mutex mutex_;
    QStringList messages_;
    QList<QtMsgType> types_;
};

// A language model whose titles the test scripts; counts its calls.
class FakeTitleModel : public LanguageModel {
public:
    explicit FakeTitleModel(std::function<QString(const LanguageModelTitleRequest&)> derive) : derive_(std::move(derive)) {}
    QString providerName() const override { return QStringLiteral("Fake"); }
    QString modelName() const override { return QStringLiteral("fake-model"); }
    QString deriveTitle(const LanguageModelTitleRequest& request) override
    {
        ++calls;
        return derive_(request);
    }
    using LanguageModel::cleanupDictation;
    QString cleanupDictation(const LanguageModelDictationCleanupRequest& request) override { return request.text; }
    void prewarmDictationCleanup(const LanguageModelDictationCleanupRequest&) override {}
    std::atomic<int> calls{0};

private:
    std::function<QString(const LanguageModelTitleRequest&)> derive_;
};

// Blocks threads until the test opens it.
struct Latch {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> waiting{0};
    void wait();
    void release();
    // Waits (bounded by a safety limit) until count threads are blocked.
    bool waitForWaiters(int count);
};

// Call detection's two hooks, scripted and counted.
class ScriptedCalendarTitle : public CalendarTitleSource {
public:
    std::optional<QString> currentEventTitle() override
    {
        ++asked;
        return title;
    }
    std::optional<QString> title;
    std::atomic<int> asked{0};
};

class CountingCallEnd : public CallEndCountdown {
public:
    void userDidStopRecording() override { ++stops; }
    int stops = 0;
};

// Scripted permissions whose microphone request can be held before it is answered, as a user
// who has not yet answered the system's question.
class GatedPermissionProbe : public FakeAudioPermissionProbe {
public:
    void requestMicrophoneAccess(std::function<void(bool)> done) override
    {
        if (beforeAnswer)
            beforeAnswer();
        FakeAudioPermissionProbe::requestMicrophoneAccess(std::move(done));
    }
    std::function<void()> beforeAnswer;
};

// The meeting library over a fresh data folder (the sandbox's, so the audio sweep may run in it),
// the capture and transcription with their fakes, scripted speech and a manual clock.
class MeetingFixture {
public:
    enum class Recogniser { scripted, pocketSphinx };
    // openDatabase false: the data folder's database is never opened. pocketSphinx: transcription
    // runs on the device's recogniser instead of the scripted speech.
    explicit MeetingFixture(bool openDatabase = true, Recogniser recogniser = Recogniser::scripted);
    virtual ~MeetingFixture();

    // (Re)builds the meeting service from the fixture's collaborators; serviceClock replaces the
    // fixture's clock for the service alone.
    void makeService(Clock* serviceClock = nullptr);

    DatabaseQueue& db() { return *database.queue; }
    QString audioRoot() const { return AppPaths::audioFolder(); }
    // A folder bound to a fresh directory.
    Project boundFolder(const QString& name);
    // Writes the meeting's transcript export into its folder's directory now; returns its path.
    QString exportNow(const Meeting& meeting, const Project& project, const QString& text);

    // Starts a meeting and lets its capture sequence and main-thread publishing run.
    std::optional<Meeting> start(const std::optional<QString>& title = std::nullopt,
                                 const std::optional<QUuid>& projectId = std::nullopt);
    // Runs the background work and the main thread's queue until both are quiet.
    void settle();
    // Moves time on second by second, letting each second's main-thread work run.
    void advanceSeconds(int seconds);
    // The notices shown so far, by title.
    QStringList noticeTitles() const;

    ManualClock clock;
    MeetingDatabase database;
    std::unique_ptr<DefaultsStore> defaults;
    std::unique_ptr<NotificationPanel> notices;
    std::unique_ptr<MeetingEndPanel> endPanel;
    AppEvents events;
    std::unique_ptr<ProjectService> projects;

    // Capture with its fakes.
    AudioLevelStore levels{clock};
    std::unique_ptr<AudioLevelMonitor> monitor;
    FakeAudioInput mic{AudioFormat{48000, 1}};
    FakeSystemAudio system;
    FakeAudioDeviceList devices;
    GatedPermissionProbe permissions;
    std::unique_ptr<MicrophoneManager> microphones;
    std::unique_ptr<AudioTapService> tap;
    std::optional<qint64> freeSpace;
    std::unique_ptr<AudioCaptureService> capture;
    std::unique_ptr<RecordingCoordinator> recorder;

    // Transcription over scripted speech, or over the real recogniser.
    ScriptedSpeech speech;
    std::unique_ptr<SpeechModelDiagnosticsStore> diagnostics;
    std::unique_ptr<PocketSphinxSpeechEngine> engine;
    std::unique_ptr<SpeechAnalyzerTranscriptionBackend> backend;
    std::unique_ptr<BackendPipelineSpeech> realSpeech;
    PipelineSpeech& pipelineSpeech() { return realSpeech ? static_cast<PipelineSpeech&>(*realSpeech) : speech; }
    CalendarService calendarService;
    std::unique_ptr<ChunkTranscriptionQueue> chunks;
    std::unique_ptr<TranscriptionService> transcription;

    std::unique_ptr<AutoStopService> autoStop;
    ScriptedCalendarTitle calendar;
    CountingCallEnd callEnd;
    std::atomic<int> downloadRetries{0};
    QStringList modelChecks;
    std::vector<Notice> shown;

    // What the service gets as its language model (null: none).
    std::function<std::shared_ptr<LanguageModel>()> model = [] { return std::shared_ptr<LanguageModel>(); };
    // Replaces the exported-file search when set.
    MeetingService::ExportedFileLocator locator;
    std::unique_ptr<MeetingService> service;
};

} // namespace kelvara::test
