/*
 * Keeps folders (projects bound to a directory) in step with the Markdown files exported into
 * them. Assigning a meeting, changing its title or finishing it queues work on one serial export
 * queue, which moves, renames or writes the file and stores its path on the meeting row. Each
 * automatic export is guarded by a ten-second watchdog that reports a timeout. syncFolders works
 * the other way: on detached threads it lists every bound directory, reads the meeting identifier
 * in each Markdown file and writes the found folder and path back to the rows. All database access
 * goes through db(), which may have no open database, and most read failures count as nothing
 * found.
 */
#include "core/common/Logging.h"
#include "core/library/ProjectService.h"

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/StoredValues.h"
#include "core/common/TaskPool.h"
#include "core/library/ExportFileNaming.h"
#include "core/library/ExportService.h"
#include "core/library/ExportedFileIdentity.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>
#include <condition_variable>
#include <map>
#include <future>
#include <thread>
#include <utility>

#include <pthread.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProjectService, "com.kelvara.ProjectService")

namespace kelvara {

namespace {

// The watchdog for one automatic export, armed when autoExportToFolder queues the work rather than
// when the work starts.
constexpr qint64 kExportTimeoutMs = 10000;
// The deadline runSync gives each directory's listing. A listing still running at the deadline is
// left running, not cancelled.
constexpr qint64 kListingTimeoutMs = 10000;
const QString kWarningIcon = QStringLiteral("exclamationmark.triangle.fill");

// Gives a path only when there is a project and its folderPath is set and not empty. An empty
// folderPath ("") therefore counts as no directory everywhere exports, moves and sync ask this.
std::optional<QString> boundDirectory(const std::optional<Project>& project)
{
    if (!project || !project->folderPath || project->folderPath->isEmpty())
        return std::nullopt;
    return *project->folderPath;
}

// The queries of this service, over the store's records.
namespace ProjectQueries {

// The name order matters in runSync: matches are collected folder by folder in this order, so the
// last match for a meeting comes from the folder whose name sorts last.
std::vector<Project> projectsByName(SQLite::Database& d) { return Project::fetchAll(d, "ORDER BY name"); }
void insertProject(SQLite::Database& d, const Project& project) { project.insert(d); }
void deleteProject(SQLite::Database& d, const QUuid& id) { Project::deleteById(d, id); }
std::optional<Meeting> meeting(SQLite::Database& d, const QUuid& id) { return Meeting::fetchOne(d, id); }
std::optional<Project> project(SQLite::Database& d, const QUuid& id) { return Project::fetchOne(d, id); }
std::vector<Meeting> allMeetings(SQLite::Database& d) { return Meeting::fetchAll(d); }
std::optional<MeetingNote> latestNote(SQLite::Database& d, const QUuid& id) { return MeetingNote::latestForMeeting(d, id); }
std::optional<Transcript> latestTranscript(SQLite::Database& d, const QUuid& id)
{
    return Transcript::latestForMeeting(d, id);
}

// Each change re-reads the row inside its write, so it never writes back a stale copy of the
// other columns.
void setMeetingProject(SQLite::Database& d, const QUuid& id, const std::optional<QUuid>& projectId)
{
    if (auto row = Meeting::fetchOne(d, id)) {
        row->projectID = projectId;
        row->update(d);
    }
}

void setMeetingExportedFilePath(SQLite::Database& d, const QUuid& id, const std::optional<QString>& path)
{
    if (auto row = Meeting::fetchOne(d, id)) {
        row->exportedFilePath = path;
        row->update(d);
    }
}

void setMeetingFolderAndPath(SQLite::Database& d, const QUuid& id, const std::optional<QUuid>& projectId,
                             const std::optional<QString>& path)
{
    if (auto row = Meeting::fetchOne(d, id)) {
        row->projectID = projectId;
        row->exportedFilePath = path;
        row->update(d);
    }
}

} // namespace ProjectQueries

} // namespace

// One automatic export under the watchdog: the work item marks it done; the watchdog reports a
// timeout when it is not done in time.
struct ProjectService::ExportWatch {
    // Written by finishWatch and read by watchdogFired without watchMutex_, so it is atomic.
    std::atomic<bool> done{false};
    // Set under watchMutex_ before the export is queued, so finishWatch always finds the id it
    // must cancel.
    std::optional<TimerId> timer;
};

// A directory listed and its Markdown files' identities read, on its own thread; synchronisations
// wait on it with a deadline, so a hung mount costs them 10 s, never a thread of their own.
struct ProjectService::Listing {
    std::mutex mutex;
    std::condition_variable cv;
    // The predicate the waiters test. It is set together with found under mutex, so a waiter that
    // sees it also sees the result.
    bool finished = false;
    std::optional<std::vector<std::pair<QString, QUuid>>> found; // nothing: not listable
};

// The listings still running, by directory, shared by every synchronisation, so a directory that
// hangs is listed by one thread at a time however often the folders are synchronised. Also the
// synchronisations themselves: one runs, one more waits at most.
struct ProjectService::ListingRegistry {
    std::mutex mutex;
    // Keyed by the cleaned path. The listing thread removes its own entry when it finishes, and
    // only if that entry still maps to its own Listing.
    std::map<QString, std::shared_ptr<Listing>> running;
    // True while a worker thread is looping; a caller seeing true queues behind it instead of
    // starting another thread.
    bool syncRunning = false;
    // The promise shared by every caller that arrives during a run. The worker takes it and runs
    // one more pass for all of them.
    std::shared_ptr<std::promise<void>> syncQueued;
    std::shared_future<void> syncQueuedDone;
};

// The instance is allocated and never deleted, so this singleton's destructor does not run at
// exit.
ProjectService& ProjectService::shared()
{
    static ProjectService* service = new ProjectService(Collaborators{
        DatabaseManager::shared(), DefaultsStore::shared(), Clock::system(), NotificationPanel::shared(),
        AppEvents::shared()});
    return *service;
}

// Missing lister, identity reader and locale are filled with the standard ones, so later calls can
// invoke them without checks. canWrite may stay empty; validateFolder falls back to access(2).
ProjectService::ProjectService(Collaborators collaborators)
    : c_(std::move(collaborators)), listings_(std::make_shared<ListingRegistry>()),
      exportQueue_(std::make_unique<SerialQueue>("com.kelvara.folderExport"))
{
    if (!c_.listDirectory)
        c_.listDirectory = ExportedFileIdentity::listDirectory;
    if (!c_.readMeetingId)
        c_.readMeetingId = ExportedFileIdentity::extractMeetingId;
    if (!c_.locale)
        c_.locale = ExportLocale::current;
}

// Cancelling the pending watchdogs after the queue is gone keeps any of them from firing into the
// destroyed service.
ProjectService::~ProjectService()
{
    // Work still queued may queue more (a move that falls back to an export): run it all dry
    // while the queue can still take it.
    exportQueue_->drain();
    exportQueue_.reset();
    std::lock_guard lock(watchMutex_);
    for (quint64 id : pendingWatchdogs_)
        c_.clock.cancel(id);
}

// Null while the database is closed; every caller checks before reading or writing.
std::shared_ptr<DatabaseQueue> ProjectService::db() const { return c_.database.databaseIfOpen(); }

ExportLocale ProjectService::where() const { return c_.locale(); }

void ProjectService::drainExportQueue() { exportQueue_->drain(); }

// ---------------------------------------------------------------------------------------------
// Folders

std::vector<Project> ProjectService::allProjects() const
{
    const auto queue = db();
    if (!queue)
        return {};
    try {
        // A failed read returns an empty list, the same as a closed database.
        return queue->read([](SQLite::Database& d) { return ProjectQueries::projectsByName(d); });
    } catch (const std::exception&) {
        return {};
    }
}

// The new project has no colour. It is returned only after the insert succeeds; on any failure the
// result is empty and the error is logged.
std::optional<Project> ProjectService::createProject(const QString& name, const std::optional<QString>& folderPath)
{
    Project project;
    project.id = QUuid::createUuid();
    project.name = name;
    project.color = std::nullopt;
    project.folderPath = folderPath;
    project.createdAt = c_.clock.now();
    const auto queue = db();
    if (!queue) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Failed to create project '%1': %2").arg(Logging::privateText(name), QStringLiteral("The database is not open."));
        return std::nullopt;
    }
    try {
        queue->write([&](SQLite::Database& d) { ProjectQueries::insertProject(d, project); });
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Failed to create project '%1': %2").arg(Logging::privateText(name), errorDescription(error));
        return std::nullopt;
    }
    return project;
}

void ProjectService::deleteProject(const QUuid& id)
{
    const auto queue = db();
    if (!queue)
        return;
    try {
        queue->write([&](SQLite::Database& d) { ProjectQueries::deleteProject(d, id); });
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote() << QStringLiteral("Failed to delete project: %1").arg(errorDescription(error));
    }
}

// Gives the first problem as user-facing text, or nothing when the folder is usable. The checks
// run in order: empty path, existence, being a directory, writability. W_OK | X_OK asks for write
// and search permission, both needed to create a file inside the folder.
std::optional<QString> ProjectService::validateFolder(const QString& path, const std::function<bool(const QString&)>& canWrite)
{
    if (path.isEmpty())
        return QStringLiteral("No folder path specified.");
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("Folder does not exist: ") + path;
    if (!info.isDir())
        return QStringLiteral("Path is not a folder: ") + path;
    // access(2) answers for this process, including read-only mounts and immutable folders.
    const bool writable = canWrite ? canWrite(path) : ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
    if (!writable)
        return QStringLiteral("Kelvara cannot write to this folder. Check its permissions in your file manager.");
    return std::nullopt;
}

// The old row and its old folder are read before the write, because after setMeetingProject the
// row no longer names the folder the file sits in. The file move then runs on the export queue,
// after any export already queued for this meeting.
void ProjectService::assignMeeting(const QUuid& meetingId, const std::optional<QUuid>& projectId)
{
    const auto queue = db();
    if (!queue)
        return;

    // Stays empty when the meeting is missing or the read fails. The assignment is still written,
    // but no file is moved.
    std::optional<std::pair<Meeting, std::optional<Project>>> context;
    try {
        context = queue->read([&](SQLite::Database& d) -> std::optional<std::pair<Meeting, std::optional<Project>>> {
            const auto meeting = ProjectQueries::meeting(d, meetingId);
            if (!meeting)
                return std::nullopt;
            std::optional<Project> previous;
            if (meeting->projectID) {
                // A failed lookup of the old folder leaves previous empty, so the file is then
                // looked for without a directory.
                try {
                    previous = ProjectQueries::project(d, *meeting->projectID);
                } catch (const std::exception&) {
                }
            }
            return std::make_pair(*meeting, previous);
        });
    } catch (const std::exception&) {
    }

    try {
        queue->write([&](SQLite::Database& d) { ProjectQueries::setMeetingProject(d, meetingId, projectId); });
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Failed to assign meeting to project: %1").arg(errorDescription(error));
        // The meeting stays in its folder, so its file stays too (a folder deleted meanwhile would
        // otherwise read as "no folder" and the file be deleted).
        return;
    }

    if (!context)
        return;

    // Read after the write. A failed read leaves next empty, which the move treats the same as
    // unassigning.
    std::optional<Project> next;
    if (projectId) {
        try {
            next = queue->read([&](SQLite::Database& d) { return ProjectQueries::project(d, *projectId); });
        } catch (const std::exception&) {
        }
    }

    // Copies are captured because the work runs later, on the export queue's thread.
    exportQueue_->async([this, before = context->first, previous = context->second, next, meetingId] {
        moveOnReassignment(before, previous, next, meetingId);
    });
}

// False whenever there is doubt: no database, no meeting, no folder, no stored path, a folder
// without a directory, or a read error. True only when the lookup finds no file.
bool ProjectService::isExportedFileMissing(const QUuid& meetingId) const
{
    const auto queue = db();
    if (!queue)
        return false;
    std::optional<Meeting> meeting;
    std::optional<Project> project;
    try {
        meeting = queue->read([&](SQLite::Database& d) { return ProjectQueries::meeting(d, meetingId); });
        if (!meeting || !meeting->projectID || !meeting->exportedFilePath)
            return false;
        project = queue->read([&](SQLite::Database& d) { return ProjectQueries::project(d, *meeting->projectID); });
    } catch (const std::exception&) {
        return false;
    }
    const auto directory = boundDirectory(project);
    if (!directory)
        return false;
    return !locateExportedFile(*meeting, directory, where()).has_value();
}

// ---------------------------------------------------------------------------------------------
// Names and identity

QString ProjectService::filename(const Meeting& meeting, const ExportLocale& where)
{
    // The same stem as availableFileURL and locateExportedFile, from title, start time and the
    // locale's time zone, plus ".md".
    return ExportFileNaming::exportedFileStem(meeting.title, meeting.startedAt, where.timeZone) + QStringLiteral(".md");
}

std::optional<QString> ProjectService::availableFileURL(const Meeting& meeting, const QString& directory,
                                                        const ExportLocale& where)
{
    const QString stem = ExportFileNaming::exportedFileStem(meeting.title, meeting.startedAt, where.timeZone);
    // Empty when every candidate name for this meeting is taken in the directory; callers turn
    // that into a noFreeName error.
    return ExportedFileIdentity::availablePath(ExportFileNaming::candidateNames(stem, meeting.id), directory, meeting.id);
}

bool ProjectService::isKelvaraExport(const QString& path, const QUuid& meetingId)
{
    return ExportedFileIdentity::isKelvaraExport(path, meetingId);
}

std::optional<QString> ProjectService::locateExportedFile(const Meeting& meeting, const std::optional<QString>& directory,
                                                          const ExportLocale& where)
{
    const QString stem = ExportFileNaming::exportedFileStem(meeting.title, meeting.startedAt, where.timeZone);
    // Looks for the meeting's file by its identifier, its stored path and the candidate names
    // within the directory; empty when none is found.
    return ExportedFileIdentity::locate(meeting.id, meeting.exportedFilePath,
                                        ExportFileNaming::candidateNames(stem, meeting.id), directory);
}

std::optional<QUuid> ProjectService::extractMeetingId(const QString& path)
{
    return ExportedFileIdentity::extractMeetingId(path);
}

// A failed write is only logged, so the file on disk and the stored path can then disagree until
// the next synchronisation.
void ProjectService::persistExportedFilePath(const std::optional<QString>& path, const QUuid& meetingId)
{
    const auto queue = db();
    if (!queue)
        return;
    try {
        queue->write([&](SQLite::Database& d) { ProjectQueries::setMeetingExportedFilePath(d, meetingId, path); });
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Failed to persist exported file path: %1").arg(errorDescription(error));
    }
}

// ---------------------------------------------------------------------------------------------
// Automatic export

ExportFormat ProjectService::folderExportFormat() const
{
    // Only the exact stored string "obsidian" selects Obsidian. Any other value, or none, gives
    // plain Markdown.
    return c_.defaults.stringValue(QStringLiteral("export.defaultFormat")) == QStringLiteral("obsidian")
        ? ExportFormat::obsidian
        : ExportFormat::markdown;
}

// Checks synchronously that the meeting exists, has a folder and that the folder has a directory,
// logging and returning at the first miss. Only then does it arm the watchdog and queue runExport.
// replacedMissingFile is passed through to the broadcast result.
void ProjectService::autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile)
{
    const auto queue = db();
    if (!queue) {
        qCCritical(lcProjectService).noquote() << "autoExportToFolder: no database";
        return;
    }
    std::optional<Meeting> meeting;
    try {
        meeting = queue->read([&](SQLite::Database& d) { return ProjectQueries::meeting(d, meetingId); });
    } catch (const std::exception&) {
    }
    if (!meeting) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("autoExportToFolder: meeting %1 not found in DB").arg(uuidText(meetingId));
        return;
    }
    if (!meeting->projectID) {
        qCInfo(lcProjectService).noquote()
            << QStringLiteral("autoExportToFolder: meeting %1 has no projectID — skipping").arg(uuidText(meetingId));
        return;
    }
    std::optional<Project> project;
    try {
        project = queue->read([&](SQLite::Database& d) { return ProjectQueries::project(d, *meeting->projectID); });
    } catch (const std::exception&) {
    }
    if (!project) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("autoExportToFolder: project %1 not found in DB").arg(uuidText(*meeting->projectID));
        return;
    }
    const auto directory = boundDirectory(project);
    if (!directory) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("autoExportToFolder: project %1 has no folderPath").arg(Logging::privateText(project->name));
        return;
    }

    // Shared by the timer callback and the work item, so whichever runs second sees what the other
    // has done.
    auto watch = std::make_shared<ExportWatch>();
    {
        // The ten seconds start now, so time spent waiting behind earlier work counts.
        std::lock_guard lock(watchMutex_);
        watch->timer = c_.clock.after(kExportTimeoutMs, [this, watch, project = *project, directory = *directory] {
            watchdogFired(watch, project, directory);
        });
        // pendingWatchdogs_ records the armed timers, so finishWatch, watchdogFired and the
        // destructor agree on which ones are still live.
        pendingWatchdogs_.insert(*watch->timer);
    }
    // The queued meeting is only a fallback; runExport re-reads the row before naming the file.
    exportQueue_->async([this, meeting = *meeting, project = *project, replacedMissingFile, watch] {
        runExport(meeting, project, replacedMissingFile, watch);
    });
}

void ProjectService::runExport(const Meeting& queued, const Project& project, bool replacedMissingFile,
                               const std::shared_ptr<ExportWatch>& watch)
{
    // The title may have settled while this waited in the queue; a rename asked for before the file
    // existed found nothing to move, so the file is named from the row as it is now.
    Meeting meeting = queued;
    if (const auto queue = db()) {
        try {
            if (auto fresh = queue->read([&](SQLite::Database& d) { return ProjectQueries::meeting(d, queued.id); }))
                meeting = std::move(*fresh);
        } catch (const std::exception&) {
        }
    }
    // Used only in the log line. The directory actually written to comes from prepareExportPath.
    const QString directory = project.folderPath.value_or(QString());
    // A note takes precedence; the transcript is read only when there is no note.
    const auto note = latestNote(meeting.id);
    std::optional<Transcript> transcript;
    if (!note)
        transcript = latestTranscript(meeting.id);
    if (!note && !transcript) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Auto-export skipped: no transcript found for meeting %1").arg(uuidText(meeting.id));
        // The watch is finished on this early return too; otherwise the watchdog would report a
        // timeout for an export that was skipped.
        finishWatch(watch);
        return;
    }
    const QString what = note ? QStringLiteral("note") : QStringLiteral("transcript");
    try {
        // Both helpers throw on any failure, from an unusable folder to a failed write. The catch
        // turns that into a failure broadcast and a notice.
        const QString written = note ? exportToFolder(*note, meeting, project)
                                     : exportTranscriptToFolder(*transcript, meeting, project);
        qCInfo(lcProjectService).noquote() << QStringLiteral("Auto-exported %1 to %2").arg(what, Logging::privateText(directory));
        broadcastAutoExport(true, project, std::nullopt, written, replacedMissingFile);
    } catch (const std::exception& error) {
        const QString reason = errorDescription(error);
        // The reason names the folder.
        qCCritical(lcProjectService).noquote() << QStringLiteral("Auto-export %1 failed: %2").arg(what, Logging::privateText(reason));
        broadcastAutoExport(false, project, reason, std::nullopt, false);
        c_.panel.show(kWarningIcon, NoticeColor::systemOrange, QStringLiteral("Folder export failed"),
                      QStringLiteral("Could not save to ") + project.name + QStringLiteral(". ") + reason, std::nullopt,
                      {}, 8.0);
    }
    // Reached after success or failure. An export that ends after its watchdog fired has already
    // had a timeout reported, and its own result is broadcast as well.
    finishWatch(watch);
}

// done is set before the lock is taken. A watchdog that fires before the cancel takes effect then
// reads true and stays silent. erase guards against cancelling a timer that has already fired.
void ProjectService::finishWatch(const std::shared_ptr<ExportWatch>& watch)
{
    watch->done = true;
    std::lock_guard lock(watchMutex_);
    if (watch->timer && pendingWatchdogs_.erase(*watch->timer))
        c_.clock.cancel(*watch->timer);
}

// The id is removed before done is checked, so the destructor never cancels a timer that has
// already run. A timeout is reported only when the export has not finished.
void ProjectService::watchdogFired(const std::shared_ptr<ExportWatch>& watch, const Project& project,
                                   const QString& directory)
{
    {
        std::lock_guard lock(watchMutex_);
        if (watch->timer)
            pendingWatchdogs_.erase(*watch->timer);
    }
    if (watch->done)
        return;
    qCCritical(lcProjectService).noquote() << QStringLiteral("Folder export timed out after 10s for %1").arg(Logging::privateText(directory));
    broadcastAutoExport(false, project, QStringLiteral("export timed out. Check that the folder is accessible."),
                        std::nullopt, false);
    c_.panel.show(kWarningIcon, NoticeColor::systemOrange, QStringLiteral("Folder export timed out"),
                  QStringLiteral("Export to ") + project.name + QStringLiteral(" timed out. Check that the folder is accessible."),
                  std::nullopt, {}, 8.0);
}

// The result is copied into the lambda and the signal is emitted on the main thread. The events
// object is captured by pointer and must still exist then.
void ProjectService::broadcastAutoExport(bool success, const Project& project, const std::optional<QString>& reason,
                                         const std::optional<QString>& fileURL, bool replacedMissingFile)
{
    FolderAutoExportResult result{success, project.name, reason, fileURL, replacedMissingFile};
    AppEvents* events = &c_.events;
    onMain([events, result] { emit events->folderAutoExportDidFinish(result); });
}

// Fills directory for the caller and returns a free path, throwing a typed error at the first step
// that fails: no path set, folder unusable, folder not creatable, every name taken.
QString ProjectService::prepareExportPath(const Meeting& meeting, const Project& project, QString& directory)
{
    if (!project.folderPath || project.folderPath->isEmpty())
        throw FolderExportError(FolderExportError::noFolderPath, QStringLiteral("The folder has no path configured."));
    directory = *project.folderPath;
    if (const auto problem = validateFolder(directory, c_.canWrite))
        throw FolderExportError(FolderExportError::folderUnusable, *problem);
    if (!QDir().mkpath(directory))
        throw GenericError(QStringLiteral("Could not create the folder ") + directory);
    const auto path = availableFileURL(meeting, directory, where());
    if (!path)
        throw FolderExportError(FolderExportError::noFreeName,
                                QStringLiteral("Every file name for this meeting is taken in ") + directory);
    return *path;
}

QString ProjectService::exportToFolder(const MeetingNote& note, const Meeting& meeting, const Project& project)
{
    QString directory;
    const QString path = prepareExportPath(meeting, project, directory);
    // Passed along as optional, so a note exports with or without a transcript.
    const auto transcript = latestTranscript(meeting.id);
    const QString text =
        ExportService::folderExportContent(note, meeting, project, transcript, folderExportFormat(), where());
    // The new file is written before the old copy is removed, so a failed write leaves the
    // previous export in place.
    ExportFiles::writeAtomically(path, text.toUtf8());
    // The meeting still carries its old stored path here, which is what lets the stale copy be
    // found.
    removeStaleCopy(meeting, directory, path);
    persistExportedFilePath(path, meeting.id);
    return path;
}

QString ProjectService::exportTranscriptToFolder(const Transcript& transcript, const Meeting& meeting,
                                                 const Project& project)
{
    QString directory;
    const QString path = prepareExportPath(meeting, project, directory);
    const QString text =
        ExportService::folderTranscriptExportContent(transcript, meeting, project, folderExportFormat(), where());
    ExportFiles::writeAtomically(path, text.toUtf8());
    removeStaleCopy(meeting, directory, path);
    persistExportedFilePath(path, meeting.id);
    return path;
}

// Finds the file this meeting's row or candidate names point to in the directory, and deletes it
// unless it is the file just written. For example, after a title change the file under the old
// title's name goes once the file under the new name exists.
void ProjectService::removeStaleCopy(const Meeting& meeting, const QString& directory, const QString& written)
{
    const auto previous = locateExportedFile(meeting, directory, where());
    // The stored path may name the file just written by another spelling (a linked folder, a
    // case-insensitive disk): that is no stale copy.
    if (previous && QFileInfo(*previous).absoluteFilePath() != QFileInfo(written).absoluteFilePath()
        && !ExportFiles::sameFile(*previous, written))
        QFile::remove(*previous);
}

// Empty both when there is no note and when the database is closed or the read fails.
std::optional<MeetingNote> ProjectService::latestNote(const QUuid& meetingId) const
{
    const auto queue = db();
    if (!queue)
        return std::nullopt;
    try {
        return queue->read([&](SQLite::Database& d) { return ProjectQueries::latestNote(d, meetingId); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Transcript> ProjectService::latestTranscript(const QUuid& meetingId) const
{
    const auto queue = db();
    if (!queue)
        return std::nullopt;
    try {
        return queue->read([&](SQLite::Database& d) { return ProjectQueries::latestTranscript(d, meetingId); });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// Moves and renames

void ProjectService::moveOnReassignment(const Meeting& before, const std::optional<Project>& previous,
                                        const std::optional<Project>& next, const QUuid& meetingId)
{
    // When the new folder has a directory but nothing was moved (no file existed, or the move
    // failed), the meeting is exported afresh. It is flagged as replacing a missing file when the
    // row had a stored path.
    const auto moved = moveExportedFile(before, previous, next);
    if (boundDirectory(next) && !moved)
        autoExportToFolder(meetingId, before.exportedFilePath.has_value());
}

// Looks in the old folder's directory. No file found means nothing to do. A new folder without a
// directory deletes the file and clears the stored path. Otherwise the file moves to a free name
// in the new directory, and the destination is returned, or nothing on failure.
std::optional<QString> ProjectService::moveExportedFile(const Meeting& meeting, const std::optional<Project>& from,
                                                        const std::optional<Project>& to)
{
    const auto current = locateExportedFile(meeting, boundDirectory(from), where());
    if (!current)
        return std::nullopt;
    const auto newDirectory = boundDirectory(to);
    if (!newDirectory) {
        QFile::remove(*current);
        persistExportedFilePath(std::nullopt, meeting.id);
        return std::nullopt;
    }
    try {
        if (!QDir().mkpath(*newDirectory))
            throw GenericError(QStringLiteral("Could not create the folder ") + *newDirectory);
        const auto destination = availableFileURL(meeting, *newDirectory, where());
        if (!destination)
            throw FolderExportError(FolderExportError::noFreeName,
                                    QStringLiteral("Every file name for this meeting is taken in ") + *newDirectory);
        // The destination, if it exists, holds this meeting's identifier; rename replaces it.
        if (QFileInfo(*destination).absoluteFilePath() != QFileInfo(*current).absoluteFilePath())
            c_.files.move(*current, *destination);
        persistExportedFilePath(*destination, meeting.id);
        qCInfo(lcProjectService).noquote() << QStringLiteral("Moved note to %1").arg(Logging::privateText(*destination));
        return destination;
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Failed to move exported file to %1: %2").arg(Logging::privateText(*newDirectory), Logging::privateText(errorDescription(error)));
        return std::nullopt;
    }
}

// Only queues the work. The serial queue orders the rename after any export queued earlier for the
// meeting.
void ProjectService::handleTitleChange(const QUuid& meetingId)
{
    if (!db())
        return;
    exportQueue_->async([this, meetingId] { renameAfterTitleChange(meetingId); });
}

// The current file is found through the stored path and the target is named from the new title.
// After the move the content is rewritten at the target, and the new path is stored.
void ProjectService::renameAfterTitleChange(const QUuid& meetingId)
{
    const auto queue = db();
    if (!queue)
        return;
    std::optional<Meeting> meeting;
    std::optional<Project> project;
    try {
        meeting = queue->read([&](SQLite::Database& d) { return ProjectQueries::meeting(d, meetingId); });
        if (!meeting || !meeting->projectID)
            return;
        project = queue->read([&](SQLite::Database& d) { return ProjectQueries::project(d, *meeting->projectID); });
    } catch (const std::exception&) {
        return;
    }
    const auto directory = boundDirectory(project);
    if (!directory)
        return;
    const auto current = locateExportedFile(*meeting, directory, where());
    if (!current)
        return;
    try {
        const auto target = availableFileURL(*meeting, *directory, where());
        if (!target)
            throw FolderExportError(FolderExportError::noFreeName,
                                    QStringLiteral("Every file name for this meeting is taken in ") + *directory);
        if (QFileInfo(*target).absoluteFilePath() != QFileInfo(*current).absoluteFilePath())
            c_.files.move(*current, *target);
        // When neither note nor transcript exists, the moved file keeps its old text.
        if (const auto text = regeneratedContent(*meeting, *project))
            ExportFiles::writeAtomically(*target, text->toUtf8());
        persistExportedFilePath(*target, meetingId);
        qCInfo(lcProjectService).noquote() << QStringLiteral("Renamed exported file to %1").arg(Logging::privateText(QFileInfo(*target).fileName()));
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote()
            << QStringLiteral("Failed to rename exported file: %1").arg(Logging::privateText(errorDescription(error)));
    }
}

// The same precedence as runExport: note first, with the transcript passed along, and the
// transcript alone only when there is no note.
std::optional<QString> ProjectService::regeneratedContent(const Meeting& meeting, const Project& project)
{
    if (!db())
        return std::nullopt;
    const auto transcript = latestTranscript(meeting.id);
    if (const auto note = latestNote(meeting.id))
        return ExportService::folderExportContent(*note, meeting, project, transcript, folderExportFormat(), where());
    if (transcript)
        return ExportService::folderTranscriptExportContent(*transcript, meeting, project, folderExportFormat(), where());
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Synchronisation

std::shared_future<void> ProjectService::syncFolders()
{
    // At most one synchronisation runs. Callers that arrive during a run all get the future of the
    // single queued pass, and the worker runs that pass after the current one.
    auto registry = listings_;
    std::shared_ptr<std::promise<void>> first;
    {
        std::lock_guard lock(registry->mutex);
        if (registry->syncRunning) {
            // Popover openings and closings come in bursts: they share the one waiting behind.
            if (!registry->syncQueued) {
                registry->syncQueued = std::make_shared<std::promise<void>>();
                registry->syncQueuedDone = registry->syncQueued->get_future().share();
            }
            return registry->syncQueuedDone;
        }
        registry->syncRunning = true;
        first = std::make_shared<std::promise<void>>();
    }
    // Taken before the worker starts, because the promise is then handed to the worker.
    std::shared_future<void> done = first->get_future().share();
    const auto queue = db();
    // Captured by reference, so the clock must outlive the detached worker.
    Clock& clock = c_.clock;
    auto lister = c_.listDirectory;
    auto reader = c_.readMeetingId;
    // Loops while passes are queued: each pass fulfils its promise and then takes the next queued
    // promise, if any.
    std::thread worker([queue, &clock, lister, reader, registry, first]() mutable {
        for (auto finished = first; finished;) {
            runSync(queue, clock, lister, reader, registry);
            std::lock_guard lock(registry->mutex);
            finished->set_value();
            // The queued promise is taken and cleared under the same lock syncFolders checks. A
            // caller after this point either joins the next pass or, once syncRunning is false,
            // starts a new thread.
            finished = std::exchange(registry->syncQueued, nullptr);
            registry->syncRunning = finished != nullptr;
        }
    });
    // Names the thread "folderSync" so it can be told apart in thread listings.
    pthread_setname_np(worker.native_handle(), "folderSync");
    worker.detach();
    return done;
}

// Reads the bound folders, lists each directory under a deadline, maps each meeting identifier to
// the files found for it, then updates the rows whose folder or path differ.
void ProjectService::runSync(const std::shared_ptr<DatabaseQueue>& queue, Clock& clock, const DirectoryLister& lister,
                             const MeetingIdReader& reader, const std::shared_ptr<ListingRegistry>& registry)
{
    std::vector<Project> folders;
    if (queue) {
        try {
            folders = queue->read([](SQLite::Database& d) { return ProjectQueries::projectsByName(d); });
        } catch (const std::exception&) {
        }
    }
    // Folders without a directory have nothing to list. With no folder left, or no database, the
    // pass ends without touching any row.
    std::erase_if(folders, [](const Project& p) { return !boundDirectory(p); });
    if (!queue || folders.empty())
        return;

    struct Found {
        QUuid projectId;
        QString file;
    };
    std::map<QUuid, std::vector<Found>> scan;
    for (const Project& folder : folders) {
        const QString directory = *folder.folderPath;
        // The registry key is the cleaned path, so "/a/b/" and "/a/b" share one listing.
        const QString key = QDir::cleanPath(directory);
        std::shared_ptr<Listing> listing;
        // Each folder gets its own ten seconds from this point, whether it starts a listing or
        // joins one.
        const qint64 deadline = clock.elapsedMs() + kListingTimeoutMs;
        {
            std::lock_guard lock(registry->mutex);
            auto it = registry->running.find(key);
            if (it != registry->running.end()) {
                // A listing of this directory is still running (hung mount): wait for that one.
                listing = it->second;
            } else {
                listing = std::make_shared<Listing>();
                registry->running[key] = listing;
                // The listing thread keeps found empty when the directory cannot be listed.
                // Otherwise it keeps only entries with the suffix "md" (compared case-sensitively)
                // whose identifier can be read.
                std::thread([listing, lister, reader, directory, key, registry] {
                    std::optional<std::vector<std::pair<QString, QUuid>>> found;
                    if (const auto entries = lister(directory)) {
                        found.emplace();
                        for (const QString& entry : *entries) {
                            if (QFileInfo(entry).suffix() != QStringLiteral("md"))
                                continue;
                            if (const auto id = reader(entry))
                                found->emplace_back(entry, *id);
                        }
                    }
                    {
                        std::lock_guard lock(listing->mutex);
                        listing->found = std::move(found);
                        listing->finished = true;
                    }
                    listing->cv.notify_all();
                    // The entry is removed only if it still maps to this listing, so a later
                    // listing of the same key is never dropped.
                    std::lock_guard lock(registry->mutex);
                    auto it = registry->running.find(key);
                    if (it != registry->running.end() && it->second == listing)
                        registry->running.erase(it);
                }).detach();
            }
        }
        std::optional<std::vector<std::pair<QString, QUuid>>> found;
        {
            std::unique_lock lock(listing->mutex);
            // On timeout this folder is skipped for this pass. The listing keeps running, and
            // later passes for the same directory wait on it instead of starting another.
            if (!clock.waitUntil(lock, listing->cv, deadline, [&] { return listing->finished; })) {
                qCCritical(lcProjectService).noquote()
                    << QStringLiteral("Folder sync: skipping %1 — timed out after 10s").arg(Logging::privateText(directory));
                continue;
            }
            found = listing->found;
        }
        // An unlistable directory adds nothing, so meetings whose files sit there keep their
        // stored folder and path.
        if (!found)
            continue;
        // One meeting can be found in several folders; its matches pile up in folder-name order.
        for (const auto& [file, id] : *found)
            scan[id].push_back({folder.id, file});
    }

    std::vector<Meeting> meetings;
    try {
        meetings = queue->read([](SQLite::Database& d) { return ProjectQueries::allMeetings(d); });
    } catch (const std::exception&) {
        return;
    }
    try {
        queue->write([&](SQLite::Database& d) {
            // Taken by value, because the row is changed locally before the comparison.
            for (Meeting meeting : meetings) {
                const auto it = scan.find(meeting.id);
                if (it == scan.end())
                    continue;
                const auto& pairs = it->second;
                // The stored path wins if it is among the found files; otherwise the last match
                // wins. Example: a meeting found in folders named Alpha and Beta whose stored path
                // names neither is moved to Beta's file. Meetings with no match are left
                // untouched.
                const Found* chosen = &pairs.back();
                if (meeting.exportedFilePath) {
                    for (const Found& pair : pairs) {
                        if (pair.file == *meeting.exportedFilePath) {
                            chosen = &pair;
                            break;
                        }
                    }
                }
                bool changed = false;
                if (meeting.projectID != chosen->projectId) {
                    meeting.projectID = chosen->projectId;
                    changed = true;
                }
                if (meeting.exportedFilePath != chosen->file) {
                    meeting.exportedFilePath = chosen->file;
                    changed = true;
                }
                // Only rows whose folder or path differ are written, and the write re-reads the
                // row, so other columns are not overwritten with the copy read earlier.
                if (changed)
                    ProjectQueries::setMeetingFolderAndPath(d, meeting.id, meeting.projectID, meeting.exportedFilePath);
            }
        });
    } catch (const std::exception& error) {
        qCCritical(lcProjectService).noquote() << QStringLiteral("Folder sync failed: %1").arg(errorDescription(error));
    }
}

} // namespace kelvara
