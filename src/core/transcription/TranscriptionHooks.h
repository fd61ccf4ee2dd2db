#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

// What the after-processing asks of the meeting library once a transcript is stored. The meeting
// library implements it (its title settlement and its folder export) and hands it to
// TranscriptionService::setHooks at start-up.
class TranscriptionHooks {
public:
    virtual ~TranscriptionHooks() = default;

    // Settles a placeholder title from the transcript (or summary) text. Returns at once (the work
    // runs in a task of its own); never fails to its caller. Called from a worker thread.
    virtual void applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                                     const std::optional<QString>& summaryText) = 0;
    // Exports the meeting's transcript into its folder's bound directory, if any. Returns at once
    // (the export is queued); never fails to its caller. Called from a worker thread.
    virtual void autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile) = 0;
};

// Stands in until the meeting library is wired: logs each request and does nothing.
class LoggingTranscriptionHooks : public TranscriptionHooks {
public:
    static LoggingTranscriptionHooks& shared();
    void applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                             const std::optional<QString>& summaryText) override;
    void autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile) override;
};

} // namespace kelvara
