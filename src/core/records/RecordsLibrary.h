#pragma once

#include "core/library/MeetingService.h"
#include "core/library/SearchService.h"
#include "core/store/Meeting.h"
#include "core/store/Project.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

class DatabaseManager;

// The meeting library's operations that the Records tab calls; the popover binds them to the
// process's meeting and folder services, tests script them. An operation left empty does nothing
// (and answers nothing). Every answer handed to a callback arrives on the main thread.
struct RecordsLibrary {
    template <class T>
    using Answer = std::function<void(T)>;

    // The meeting being recorded; any thread.
    std::function<std::optional<QUuid>()> currentMeetingId;
    // Hands a failed or waiting meeting to transcription again; returns at once.
    std::function<void(const QUuid&)> retryTranscription;
    // Stores a title and lets the exported file follow; reports what happened to the write.
    std::function<MeetingService::TitleUpdate(const QUuid&, const QString&)> updateTitle;
    // All folders by name; empty on any failure.
    std::function<std::vector<Project>()> allProjects;

    // --- Folders ---
    // Files the meeting in a folder, or in none.
    std::function<void(const QUuid&, const std::optional<QUuid>&)> assignMeeting;
    // A new folder bound to a directory; nothing when it was not stored.
    std::function<std::optional<Project>(const QString& name, const QString& folderPath)> createProject;
    // Whether this process may write into a chosen folder; empty: asks the file system.
    std::function<bool(const QString&)> canWrite;
    // Exports the meeting into its folder's directory once more; returns at once.
    std::function<void(const QUuid&)> reExport;
    // Whether the meeting's exported file has gone, checked off the main thread.
    std::function<void(const QUuid&, Answer<bool>)> checkExportedFileMissing;

    // --- Deletion ---
    std::function<bool(const Meeting&)> canDelete;
    // The exported-file lookup before a deletion, answering timedOut after timeoutSeconds.
    std::function<void(const QUuid&, double timeoutSeconds, Answer<MeetingService::ExportedFileLookupResult>)> lookupExportedFile;
    std::function<void(const QUuid&, bool deleteExportedFile, Answer<MeetingService::DeleteOutcome>)> deleteMeeting;

    // --- Search ---
    // The full-text search of the query as typed, run off the main thread.
    std::function<void(const QString& query, Answer<std::vector<SearchResult>>)> search;

    // The search over database on the task pool; an empty list while it is closed. Each call stops
    // the search of the call before it, which then answers nothing.
    static std::function<void(const QString&, Answer<std::vector<SearchResult>>)> searchOn(DatabaseManager& database);
    // Every operation bound to the process's shared services.
    static RecordsLibrary fromShared(DatabaseManager& database);
};

} // namespace kelvara
