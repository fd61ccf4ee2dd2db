#pragma once

#include "core/capture/AudioCaptureService.h"
#include "core/capture/AudioLevelMonitor.h"
#include "core/capture/AudioLevelStore.h"
#include "core/capture/AudioTapService.h"
#include "core/capture/MicrophoneManager.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppEvents.h"
#include "core/common/AppPaths.h"
#include "core/common/CalendarService.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/library/AutoStopService.h"
#include "core/library/MeetingDetectionHooks.h"
#include "core/library/MeetingService.h"
#include "core/library/ProjectService.h"
#include "core/notices/MeetingEndPanel.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionService.h"
#include "platform/audio/AudioPlatform.h"
#include "platform/audio/PulseContext.h"
#include "platform/audio/PulseDeviceList.h"
#include "platform/audio/PulsePermissionProbe.h"
#include "platform/speech/PocketSphinxSpeechEngine.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

namespace kelvara::bench {

// A whole meeting service on the sound server of the environment and the real clock, wired as the
// program wires it, for benchmarks that start and stop real recordings. The data folder comes from
// the XDG variables the benchmark set before building it.
struct LiveMeetingRig {
    // Opened and migrated before any service that reads it is built.
    struct OpenedDatabase : DatabaseManager {
        explicit OpenedDatabase(const QString& folder) : DatabaseManager(folder)
        {
            initializeDatabase();
            QDir().mkpath(AppPaths::audioFolder());
        }
    };

    LiveMeetingRig(PulseDeviceList& devices, PulsePermissionProbe& permissions, const QString& defaultsPath)
        : database(AppPaths::dataFolder()),
          defaults(defaultsPath),
          projects(ProjectService::Collaborators{database, defaults, clock, notices, events, ExportFiles(), {}, {}}),
          monitor(clock, levels, [this] { return recording && recording->isPaused(); }),
          microphones(devices, defaults),
          tap(clock, [] { return AudioPlatform::makeSystemAudioStream(); }, levels),
          capture(AudioCaptureService::Collaborators{
              clock, [] { return AudioPlatform::makeInputEngine(); }, tap, monitor, microphones, permissions, notices,
              [](const QString& folder) { return AudioCaptureService::freeDiskSpace(folder); }}),
          recorder(clock, &monitor, [this] { capture.pauseCapture(); }, [this] { return capture.resumeCapture(); }),
          engine(PocketSphinxSpeechEngine::Settings{{QStringLiteral("/usr/share/pocketsphinx/model/en-us")}}),
          backend(engine, clock, diagnostics),
          speech(backend, diagnostics, {[] { return QStringList(); }, [](const QString&) {}}),
          chunks(speech, database, calendar, clock),
          transcription(TranscriptionService::Collaborators{
              speech, database, chunks, recorder, notices, calendar, clock, AppPaths::audioFolder(),
              [] { return AudioCaptureService::freeDiskSpace(AppPaths::audioFolder()); }}),
          autoStop(AutoStopService::Collaborators{
              clock, endPanel, notices, events, [this] { return recorder.isRecording(); },
              [this] { return recorder.isPaused(); }, [this] { return monitor.silenceDurationSeconds(); },
              [this] { return levels.effectivePowerLevel(); }, [this] {
                  if (running)
                      running->stopActiveMeeting();
              }}),
          service(MeetingService::Collaborators{
              database, defaults, clock, notices, projects, capture, recorder, monitor, permissions, autoStop, chunks,
              transcription, titles, callEnd,
              MeetingService::SpeechModel{[this] { return speech.modelAvailability(QStringLiteral("en_US")); }, [] {},
                                          [](const QString&) {}},
              AppPaths::audioFolder()})
    {
        recording = &recorder;
        running = &service;
    }

    // The level monitor and the auto-stop are built before what they ask about.
    RecordingCoordinator* recording = nullptr;
    MeetingService* running = nullptr;
    Clock& clock = Clock::system();
    OpenedDatabase database;
    DefaultsStore defaults;
    NotificationPanel notices{clock};
    MeetingEndPanel endPanel{clock};
    AppEvents events;
    ProjectService projects;
    AudioLevelStore levels{clock};
    AudioLevelMonitor monitor;
    MicrophoneManager microphones;
    AudioTapService tap;
    AudioCaptureService capture;
    RecordingCoordinator recorder;
    SpeechModelDiagnosticsStore diagnostics{clock};
    PocketSphinxSpeechEngine engine;
    SpeechAnalyzerTranscriptionBackend backend;
    BackendPipelineSpeech speech;
    CalendarService calendar;
    ChunkTranscriptionQueue chunks;
    TranscriptionService transcription;
    AutoStopService autoStop;
    CalendarServiceTitleSource titles;
    NoCallEndCountdown callEnd;
    MeetingService service;
};

// Points the data, state and settings folders into `home`, before anything reads them.
inline void useHome(const QTemporaryDir& home)
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
}

// useHome for a benchmark's temporary folder; false, having said why, when there is none.
inline bool useTemporaryHome(const QTemporaryDir& home)
{
    if (!home.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return false;
    }
    useHome(home);
    return true;
}

// The program's own log lines only when KELVARA_BENCH_LOG is set: they would bury the figures.
inline void logOnlyWhenAsked()
{
    QLoggingCategory::setFilterRules(qEnvironmentVariableIsSet("KELVARA_BENCH_LOG") ? QString() : QStringLiteral("com.kelvara.*=false"));
}

// False, having said why, when the environment has no sound server with a default sink.
inline bool hasSoundServer(PulsePermissionProbe& permissions)
{
    if (permissions.probeSystemAudio())
        return true;
    std::fprintf(stderr, "no sound server with a default sink: run under scripts/services.sh\n");
    return false;
}

// The default source and the default sink's monitor of the environment's sound server; none,
// having said why, when the server does not answer or lacks one of them.
struct DefaultDevices {
    QString source;
    QString monitor;
};
inline std::optional<DefaultDevices> defaultDevices()
{
    DefaultDevices devices;
    try {
        PulseContext context;
        const auto info = context.serverInfo();
        devices.source = info.defaultSourceName;
        if (const auto sink = context.sink(info.defaultSinkName))
            devices.monitor = sink->monitorSourceName;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sound server: %s\n", e.what());
        return std::nullopt;
    }
    if (devices.monitor.isEmpty() || devices.source.isEmpty()) {
        std::fprintf(stderr, "the server has no default source or no default sink's monitor\n");
        return std::nullopt;
    }
    return devices;
}

} // namespace kelvara::bench
