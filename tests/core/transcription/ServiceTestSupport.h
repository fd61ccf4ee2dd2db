#pragma once

#include "PipelineFakes.h"

#include "core/capture/RecordingCoordinator.h"
#include "core/common/Clock.h"
#include "core/common/CalendarService.h"
#include "core/notices/NotificationPanel.h"
#include "core/transcription/ChunkTranscriptionQueue.h"
#include "core/transcription/TranscriptionHooks.h"
#include "core/transcription/TranscriptionService.h"

#include <QStringList>
#include <QUuid>

#include <memory>
#include <mutex>

namespace kelvara::test {

// The meeting library's side of the after-processing, recorded.
class RecordingHooks : public TranscriptionHooks {
public:
    void applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                             const std::optional<QString>& summaryText) override;
    void autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile) override;
    // "title <id> <text or -> <summary or ->", "export <id> <flag>"
    QStringList calls() const;

private:
    mutable std::mutex mutex_;
    QStringList calls_;
};

// A transcription service over fakes: scripted speech, a temp database, a manual clock, the
// recording state and notice panel of this test.
class ServiceHarness {
public:
    explicit ServiceHarness(DatabaseManager* database = nullptr);
    ~ServiceHarness();

    struct MeetingFolder {
        QUuid id;
        QString dir;
    };
    // A meeting row (status transcribing) with a fresh folder under the data folder's audio/.
    MeetingFolder meeting(const QString& title, std::optional<qint64> activeSeconds, int startedMinutesAgo = 0,
                          const QString& status = QStringLiteral("transcribing"));
    // Writes a 30-second microphone chunk (a tone) and, when withSys, its system chunk.
    static QString writeChunk(const QString& dir, int index, bool withSys = false);
    // Starts the chunk session and enqueues the chunks as the capture reports them.
    void recordChunks(const MeetingFolder& m, int count);
    // Starts the transcription and waits (bounded) until the service is idle again.
    void transcribe(const MeetingFolder& m, bool force = false);
    bool waitIdle();

    TestDatabase database;
    ScriptedSpeech speech;
    Gate gate;
    CalendarService calendar;
    ManualClock clock;
    std::unique_ptr<ChunkTranscriptionQueue> chunks;
    std::unique_ptr<RecordingCoordinator> recorder;
    std::unique_ptr<NotificationPanel> notices;
    RecordingHooks hooks;
    std::optional<qint64> freeBytes;
    std::unique_ptr<TranscriptionService> service;
};

} // namespace kelvara::test
