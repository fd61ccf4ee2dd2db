#pragma once

#include "core/common/AppError.h"
#include "core/library/ExportFiles.h"
#include "core/library/ExportFormat.h"
#include "core/library/ExportText.h"
#include "core/store/Meeting.h"
#include "core/store/MeetingNote.h"
#include "core/store/Project.h"
#include "core/store/Transcript.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kelvara {

class AppEvents;
class Clock;
class DatabaseManager;
class DatabaseQueue;
class DefaultsStore;
class NotificationPanel;
class SerialQueue;

// Errors of the folder export (domain "com.kelvara.export").
class FolderExportError : public AppError {
public:
    enum Code {
        folderUnusable = 1, // the text of validateFolder
        noFolderPath = 2,   // "The folder has no path configured."
        noFreeName = 3,     // every file name the meeting may take belongs to something else
    };
    FolderExportError(Code code, QString text) : code_(code), text_(std::move(text)) {}
    Code code() const { return code_; }
    static QString domain() { return QStringLiteral("com.kelvara.export"); }
    QString description() const override { return text_; }

private:
    Code code_;
    QString text_;
};

// Folders, their bound directories and the meetings' exported files in them: naming and identity,
// the automatic export, moves and renames, and the synchronisation of the database with what the
// directories hold. Database failures never reach callers: they are logged and give the empty
// answer. Without an open database every operation does nothing.
class ProjectService {
public:
    static ProjectService& shared();

    struct Collaborators {
        DatabaseManager& database;
        DefaultsStore& defaults;
        Clock& clock;
        NotificationPanel& panel;
        AppEvents& events;
        ExportFiles files{};
        // The directory listing used by the synchronisation (tests inject a slow one).
        std::function<std::optional<QStringList>(const QString&)> listDirectory{};
        std::function<ExportLocale()> locale{};
        // The identity read from each listed Markdown file (tests inject one that hangs).
        std::function<std::optional<QUuid>(const QString&)> readMeetingId{};
        // Whether this process may write into a directory; access(2) when not set.
        std::function<bool(const QString&)> canWrite{};
    };
    explicit ProjectService(Collaborators collaborators);
    // Finishes the queued file work first.
    ~ProjectService();

    // --- Folders (synchronous, any thread) ---
    // All folders by name in binary order; empty on any failure.
    std::vector<Project> allProjects() const;
    // Stores a new folder (no colour; path as given, unchecked). Nothing when it was not stored.
    std::optional<Project> createProject(const QString& name, const std::optional<QString>& folderPath);
    // Deletes the folder row; its meetings lose their folder, files stay where they are.
    void deleteProject(const QUuid& id);
    // None when the directory can take exports, else the message to show.
    static std::optional<QString> validateFolder(const QString& path,
                                                 const std::function<bool(const QString&)>& canWrite = {});
    // Files the meeting in a folder (none: unfiles it) now; its exported file follows later on the
    // export queue (moved, deleted, or exported anew). When the store refuses the change, the file
    // is left alone.
    void assignMeeting(const QUuid& meetingId, const std::optional<QUuid>& projectId);
    // True when the meeting was exported into its folder's directory and the file is gone.
    bool isExportedFileMissing(const QUuid& meetingId) const;

    // --- Exported file names and identity (static: file system only, any thread) ---
    // "yyyy-MM-dd-<cleaned title>.md", the date of the start in the local zone.
    static QString filename(const Meeting& meeting, const ExportLocale& where = ExportLocale::current());
    // The path to write the meeting's export to in directory: its own earlier file or the first
    // free name; nothing when every candidate name belongs to something else.
    static std::optional<QString> availableFileURL(const Meeting& meeting, const QString& directory,
                                                   const ExportLocale& where = ExportLocale::current());
    // The file ends in ".md" and carries the meeting's identity marker in its first 500 characters.
    static bool isKelvaraExport(const QString& path, const QUuid& meetingId);
    // The meeting's exported file: the stored path (anywhere) when it carries the marker, else in
    // directory by name, else by scanning the directory's entries.
    static std::optional<QString> locateExportedFile(const Meeting& meeting, const std::optional<QString>& directory,
                                                     const ExportLocale& where = ExportLocale::current());
    // The meeting identifier named by the file's marker.
    static std::optional<QUuid> extractMeetingId(const QString& path);

    // --- Automatic export ---
    // Reads the meeting and its folder on the calling thread (logging and returning when either
    // is missing or the folder has no directory), then exports on the export queue; the outcome is
    // posted as AppEvents::folderAutoExportDidFinish on the main thread, with a panel on failure or
    // after 10 s without an outcome. Never throws.
    void autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile);
    // The writers behind it: write the export into the folder's directory, remove the meeting's
    // previous copy, record the path; return the written path. Throw FolderExportError or the
    // file system's error.
    QString exportToFolder(const MeetingNote& note, const Meeting& meeting, const Project& project);
    QString exportTranscriptToFolder(const Transcript& transcript, const Meeting& meeting, const Project& project);
    // "export.defaultFormat": "obsidian" selects front matter; anything else Markdown. Read each time.
    ExportFormat folderExportFormat() const;

    // --- Renames ---
    // After a stored title change: renames the meeting's exported file after the new title and
    // rewrites its text, later on the export queue. Returns at once; any thread.
    void handleTitleChange(const QUuid& meetingId);

    // --- Synchronisation ---
    // Refiles each meeting whose exported file lies in a folder's directory in that folder and
    // records the file's path. Returns at once; the work runs on its own thread, giving each
    // directory (its listing and its files' identities) 10 s; a directory still being read by an
    // earlier synchronisation is not read a second time. One synchronisation runs at a time and
    // one more waits at most: a call while one waits shares it. The future is ready when the work
    // has ended (tests).
    std::shared_future<void> syncFolders();

    // Waits until the export queue has run everything queued so far (tests, shutdown).
    void drainExportQueue();

private:
    struct ExportWatch;
    struct Listing;
    struct ListingRegistry;

    using DirectoryLister = std::function<std::optional<QStringList>(const QString&)>;
    using MeetingIdReader = std::function<std::optional<QUuid>(const QString&)>;
    static void runSync(const std::shared_ptr<DatabaseQueue>& queue, Clock& clock, const DirectoryLister& lister,
                        const MeetingIdReader& reader, const std::shared_ptr<ListingRegistry>& registry);

    std::shared_ptr<DatabaseQueue> db() const;
    ExportLocale where() const;

    std::optional<QString> moveExportedFile(const Meeting& meeting, const std::optional<Project>& from,
                                            const std::optional<Project>& to);
    void moveOnReassignment(const Meeting& before, const std::optional<Project>& previous,
                            const std::optional<Project>& next, const QUuid& meetingId);
    void renameAfterTitleChange(const QUuid& meetingId);
    std::optional<QString> regeneratedContent(const Meeting& meeting, const Project& project);
    void persistExportedFilePath(const std::optional<QString>& path, const QUuid& meetingId);
    void removeStaleCopy(const Meeting& meeting, const QString& directory, const QString& written);
    QString prepareExportPath(const Meeting& meeting, const Project& project, QString& directory);
    void runExport(const Meeting& meeting, const Project& project, bool replacedMissingFile,
                   const std::shared_ptr<ExportWatch>& watch);
    void broadcastAutoExport(bool success, const Project& project, const std::optional<QString>& reason,
                             const std::optional<QString>& fileURL, bool replacedMissingFile);
    void watchdogFired(const std::shared_ptr<ExportWatch>& watch, const Project& project, const QString& directory);
    void finishWatch(const std::shared_ptr<ExportWatch>& watch);
    std::optional<MeetingNote> latestNote(const QUuid& meetingId) const;
    std::optional<Transcript> latestTranscript(const QUuid& meetingId) const;

    Collaborators c_;
    std::shared_ptr<ListingRegistry> listings_;
    std::mutex watchMutex_;
    std::set<quint64> pendingWatchdogs_;
    // Last member: destroyed first, so queued work finishes while everything else still exists.
    std::unique_ptr<SerialQueue> exportQueue_;
};

} // namespace kelvara
