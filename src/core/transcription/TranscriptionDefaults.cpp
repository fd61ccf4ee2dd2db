// The process-wide instances of the transcription pipeline and the production collaborators they
// are built from.
#include "core/capture/AudioCaptureService.h"
#include "core/capture/RecordingCoordinator.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/common/CalendarService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/BackendPipelineSpeech.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/ModelDownloadService.h"
#include "core/transcription/SpeechAnalyzerTranscriptionBackend.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "core/transcription/TranscriptionError.h"
#include "core/transcription/TranscriptionService.h"
#include "core/transcription/VocabularyStore.h"

namespace kelvara {

namespace {

// The speech adapter shared by the chunk queue and the transcription service, so both use the same
// instance. It is built on first call and never deleted. The first link supplies the custom
// vocabulary terms, and the second asks the download service to check for the model.
PipelineSpeech& defaultSpeech()
{
    static BackendPipelineSpeech* speech = new BackendPipelineSpeech(
        SpeechAnalyzerTranscriptionBackend::shared(), SpeechModelDiagnosticsStore::shared(),
        BackendPipelineSpeech::Links{
            [] { return VocabularyStore::shared().terms(); },
            // The download service lives on the main thread.
            [](const QString& trigger) {
                // trigger is captured by value because the lambda runs later on the main thread,
                // when the caller's reference may no longer exist.
                onMain([trigger] { ModelDownloadService::shared().verifyAndStartIfMissing(trigger); });
            }});
    return *speech;
}

// The disk the transcripts and the audio they come from live on, which may not be the home
// folder's.
std::optional<qint64> dataVolumeAvailableBytes() { return AudioCaptureService::freeDiskSpace(AppPaths::dataFolder()); }

} // namespace

ChunkTranscriptionQueue& ChunkTranscriptionQueue::shared()
{
    // Heap-allocated and never freed, so it outlives static destruction at process exit. The first
    // call also builds defaultSpeech if it doesn't exist yet.
    static ChunkTranscriptionQueue* queue = new ChunkTranscriptionQueue(
        defaultSpeech(), DatabaseManager::shared(), CalendarService::shared(), Clock::system());
    return *queue;
}

TranscriptionService& TranscriptionService::shared()
{
    // Building the collaborators calls ChunkTranscriptionQueue::shared(), so the queue exists
    // before the service. dataVolumeAvailableBytes is passed as a function, so free space is read
    // each time the service asks.
    static TranscriptionService* service = new TranscriptionService(Collaborators{
        defaultSpeech(), DatabaseManager::shared(), ChunkTranscriptionQueue::shared(), RecordingCoordinator::shared(),
        NotificationPanel::shared(), CalendarService::shared(), Clock::system(), AppPaths::audioFolder(),
        dataVolumeAvailableBytes});
    return *service;
}

QString TranscriptionService::friendlyTranscriptionError(const std::exception& error)
{
    // The diagnostics summary is taken when the error is formatted, so the message reflects the
    // last asset check, or says that none has run yet.
    return kelvara::friendlyTranscriptionError(error, SpeechModelDiagnosticsStore::shared().snapshot().summary());
}

} // namespace kelvara
