#pragma once

#include "core/store/Meeting.h"

#include <QDateTime>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelvara {

class Clock;
class DatabaseManager;
class DatabaseQueue;
class DefaultsStore;
class LanguageModel;
class NotificationPanel;
class ProjectService;

// The single owner of the active meeting: starts and stops meetings, settles their titles,
// recovers interrupted ones at launch and deletes them with their files.
class MeetingService {
public:
    // What a lookup of a meeting's exported file found.
    struct ExportedFileLookupResult {
        enum class Kind { found, notFound, timedOut };
        Kind kind = Kind::notFound;
        QString path; // the file, when found

        static ExportedFileLookupResult found(const QString& path) { return {Kind::found, path}; }
        static ExportedFileLookupResult notFound() { return {Kind::notFound, {}}; }
        static ExportedFileLookupResult timedOut() { return {Kind::timedOut, {}}; }
        bool operator==(const ExportedFileLookupResult&) const = default;
    };

    // The configured language model for a settlement; null when none. May throw (counts as none).
    using LanguageModelProvider = std::function<std::shared_ptr<LanguageModel>(DatabaseQueue&)>;
    // Finds a meeting's exported file in a folder's directory (ProjectService::locateExportedFile).
    using ExportedFileLocator = std::function<std::optional<QString>(const Meeting&, const QString& directory)>;

    struct Collaborators {
        DatabaseManager& database;
        DefaultsStore& defaults;
        Clock& clock;
        NotificationPanel& notices;
        ProjectService& projects;
        // The data folder's audio/: new audio directories go there, and only folders inside it
        // are ever deleted. Empty: the folder cannot be located.
        QString audioRoot;
        LanguageModelProvider configuredLanguageModel{};
        ExportedFileLocator locateExportedFile{};
    };

    static MeetingService& shared();
    explicit MeetingService(Collaborators collaborators);
    // Waits for the title settlements and file operations still running.
    ~MeetingService();

    MeetingService(const MeetingService&) = delete;
    MeetingService& operator=(const MeetingService&) = delete;

    // --- The active meeting ---
    // The active meeting's identifier; any thread.
    std::optional<QUuid> currentMeetingId() const;
    // The recording intervals of stored meetings overlapping [start, end]: finished ones with their
    // end, the active one open-ended; rows left open by a crash are skipped. Empty without a
    // database or on a failed read. Any thread.
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> recordingWindows(const QDateTime& start,
                                                                                 const QDateTime& end) const;

    // --- Titles ---
    // Replaces a placeholder title by the language model's title or the first eight words of the
    // summary, else the transcript, then lets the exported file follow. Returns at once; the work
    // runs on a background task. Nothing without an open database. Any thread.
    void applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                             const std::optional<QString>& summaryText);
    // Stores title as given (callers trim it), then lets the exported file follow; a failed write
    // is logged and nothing is renamed. Synchronous; nothing without an open database.
    void updateTitle(const QUuid& meetingId, const QString& title);

    // --- Deletion ---
    // False for the active meeting and for rows in recording or paused.
    bool canDelete(const Meeting& meeting) const;
    // Finds the meeting's exported file in its folder's directory on the file-operations queue,
    // answering timedOut after max(timeoutSeconds, 0.1) s of the clock if the search has not
    // answered by then (its late answer is dropped). Never throws. The future is ready when the
    // answer is; onMainCompletion (optional) gets it on the main thread, so main-thread callers
    // never block.
    std::shared_future<ExportedFileLookupResult> exportedFileLookupResult(
        const QUuid& meetingId, double timeoutSeconds,
        std::function<void(ExportedFileLookupResult)> onMainCompletion = {});
    // Deletes the row (its transcripts, segments and notes go with it), the audio directory and,
    // when asked, the exported file. True when the meeting is gone afterwards (also when there was
    // none); false when refused (active or recording) or when the database failed. Synchronous.
    bool deleteMeeting(const QUuid& meetingId, bool deleteExportedFile);
    // deleteMeeting on the file-operations queue, without a time limit.
    std::shared_future<bool> deleteMeetingAsync(const QUuid& meetingId, bool deleteExportedFile,
                                                std::function<void(bool)> onMainCompletion = {});

    // Blocks until the background title settlements started so far have ended (tests, shutdown).
    void waitForBackgroundTasks();

private:
    std::shared_ptr<DatabaseQueue> db() const;
    void settleTitle(const std::shared_ptr<DatabaseQueue>& db, const QUuid& meetingId,
                     const std::optional<QString>& transcriptText, const std::optional<QString>& summaryText);
    std::optional<QString> exportedFileURL(const QUuid& meetingId);
    void removeAudioDirectory(const Meeting& meeting);
    void runInBackground(std::function<void()> work);

    Collaborators c_;
    mutable std::mutex activeMeetingLock_;
    std::optional<QUuid> activeMeetingIdStorage_;

    std::mutex tasksMutex_;
    std::condition_variable tasksIdle_;
    int runningTasks_ = 0;

    // "com.kelvara.meetingservice.file-operations": concurrent lookups and deletions.
    QThreadPool fileOperationQueue_;
};

QString toString(MeetingService::ExportedFileLookupResult::Kind kind);

} // namespace kelvara
