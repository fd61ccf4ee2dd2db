#include "core/library/MeetingService.h"

#include "core/common/AppError.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/StoredValues.h"
#include "core/common/TaskPool.h"
#include "core/library/MeetingTitles.h"
#include "core/library/ProjectService.h"
#include "core/llm/LanguageModel.h"
#include "core/llm/SummarizationService.h"
#include "core/notices/NotificationPanel.h"
#include "core/store/DatabaseManager.h"
#include "core/store/Project.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMeetingService, "com.kelvara.MeetingService")

namespace kelvara {

namespace {

// One answer for two racers: whichever resumes first decides, the other is ignored.
template <class T>
class SingleResumeBox {
public:
    explicit SingleResumeBox(std::function<void(T)> onMainCompletion)
        : future_(promise_.get_future().share()), onMainCompletion_(std::move(onMainCompletion))
    {
    }

    std::shared_future<T> future() const { return future_; }

    void resume(T value)
    {
        std::lock_guard lock(mutex_);
        if (resumed_)
            return;
        resumed_ = true;
        promise_.set_value(value);
        if (onMainCompletion_)
            onMain([completion = std::move(onMainCompletion_), value] { completion(value); });
    }

private:
    std::mutex mutex_;
    bool resumed_ = false;
    std::promise<T> promise_;
    std::shared_future<T> future_;
    std::function<void(T)> onMainCompletion_;
};

QString idText(const QUuid& id) { return uuidText(id); }

} // namespace

QString toString(MeetingService::ExportedFileLookupResult::Kind kind)
{
    switch (kind) {
    case MeetingService::ExportedFileLookupResult::Kind::found: return QStringLiteral("found");
    case MeetingService::ExportedFileLookupResult::Kind::notFound: return QStringLiteral("notFound");
    case MeetingService::ExportedFileLookupResult::Kind::timedOut: return QStringLiteral("timedOut");
    }
    return QStringLiteral("unknown");
}

MeetingService& MeetingService::shared()
{
    static MeetingService* service = new MeetingService(Collaborators{
        DatabaseManager::shared(), DefaultsStore::shared(), Clock::system(), NotificationPanel::shared(),
        ProjectService::shared(), AppPaths::audioFolder()});
    return *service;
}

MeetingService::MeetingService(Collaborators collaborators) : c_(std::move(collaborators))
{
    if (!c_.configuredLanguageModel) {
        c_.configuredLanguageModel = [](DatabaseQueue& db) { return SummarizationService::configuredLanguageModel(db); };
    }
    if (!c_.locateExportedFile) {
        c_.locateExportedFile = [](const Meeting& meeting, const QString& directory) {
            return ProjectService::locateExportedFile(meeting, directory);
        };
    }
    fileOperationQueue_.setObjectName(QStringLiteral("com.kelvara.meetingservice.file-operations"));
    fileOperationQueue_.setMaxThreadCount(4);
}

MeetingService::~MeetingService()
{
    fileOperationQueue_.waitForDone();
    waitForBackgroundTasks();
}

std::shared_ptr<DatabaseQueue> MeetingService::db() const { return c_.database.databaseIfOpen(); }

void MeetingService::runInBackground(std::function<void()> work)
{
    {
        std::lock_guard lock(tasksMutex_);
        ++runningTasks_;
    }
    runTask([this, work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            qCCritical(lcMeetingService, "Background task failed: %s", qUtf8Printable(errorDescription(error)));
        } catch (...) {
            qCCritical(lcMeetingService, "Background task failed");
        }
        std::lock_guard lock(tasksMutex_);
        if (--runningTasks_ == 0)
            tasksIdle_.notify_all();
    });
}

void MeetingService::waitForBackgroundTasks()
{
    std::unique_lock lock(tasksMutex_);
    tasksIdle_.wait(lock, [this] { return runningTasks_ == 0; });
}

// ---------------------------------------------------------------------------------------------
// The active meeting

std::optional<QUuid> MeetingService::currentMeetingId() const
{
    std::lock_guard lock(activeMeetingLock_);
    return activeMeetingIdStorage_;
}

std::vector<std::pair<QDateTime, std::optional<QDateTime>>> MeetingService::recordingWindows(const QDateTime& start,
                                                                                             const QDateTime& end) const
{
    const auto queue = db();
    if (!queue)
        return {};
    const std::optional<QUuid> active = currentMeetingId();
    std::vector<Meeting> meetings;
    try {
        meetings = queue->read([&](SQLite::Database& d) {
            return Meeting::fetchAll(d, "WHERE started_at <= ? AND (ended_at >= ? OR ended_at IS NULL)", end, start);
        });
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::pair<QDateTime, std::optional<QDateTime>>> windows;
    for (const Meeting& meeting : meetings) {
        if (meeting.endedAt)
            windows.emplace_back(meeting.startedAt, meeting.endedAt);
        else if (active && *active == meeting.id)
            windows.emplace_back(meeting.startedAt, std::nullopt);
    }
    return windows;
}

// ---------------------------------------------------------------------------------------------
// Titles

void MeetingService::applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                                         const std::optional<QString>& summaryText)
{
    const auto queue = db();
    if (!queue)
        return;
    runInBackground([this, queue, meetingId, transcriptText, summaryText] {
        settleTitle(queue, meetingId, transcriptText, summaryText);
    });
}

void MeetingService::settleTitle(const std::shared_ptr<DatabaseQueue>& queue, const QUuid& meetingId,
                                 const std::optional<QString>& transcriptText,
                                 const std::optional<QString>& summaryText)
{
    std::optional<Meeting> meeting;
    try {
        meeting = queue->read([&](SQLite::Database& d) { return Meeting::fetchOne(d, meetingId); });
    } catch (const std::exception&) {
        return;
    }
    if (!meeting || !MeetingTitles::isPlaceholder(meeting->title))
        return;

    std::shared_ptr<LanguageModel> model;
    try {
        model = c_.configuredLanguageModel(*queue);
    } catch (const std::exception&) {
        model.reset();
    }

    std::optional<QString> newTitle;
    if (model) {
        try {
            // The title becomes a file name and a front-matter value: one line, no stray blanks.
            // A model that answers only blanks is treated like one that failed.
            const QString derived =
                MeetingTitles::cleanedModelTitle(model->deriveTitle(LanguageModelTitleRequest{transcriptText, summaryText}));
            if (!derived.isEmpty())
                newTitle = derived;
        } catch (const std::exception& error) {
            qCInfo(lcMeetingService, "Title derivation failed for %s: %s", qUtf8Printable(idText(meetingId)),
                   qUtf8Printable(errorDescription(error)));
        }
    }
    if (!newTitle) {
        const QString fallback = MeetingTitles::fallbackTitle(transcriptText, summaryText);
        if (fallback.isEmpty())
            return;
        newTitle = fallback;
    }

    try {
        queue->write([&](SQLite::Database& d) {
            auto row = Meeting::fetchOne(d, meetingId);
            // The user may have typed a title while the model worked: that one stays.
            if (!row || !MeetingTitles::isPlaceholder(row->title))
                return;
            row->title = *newTitle;
            row->update(d);
        });
    } catch (const std::exception&) {
        // The exported file is still asked to follow whatever title the row holds.
    }
    c_.projects.handleTitleChange(meetingId);
}

void MeetingService::updateTitle(const QUuid& meetingId, const QString& title)
{
    const auto queue = db();
    if (!queue)
        return;
    try {
        queue->write([&](SQLite::Database& d) {
            auto row = Meeting::fetchOne(d, meetingId);
            if (!row)
                return;
            row->title = title;
            row->update(d);
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to save meeting title: %s", qUtf8Printable(errorDescription(error)));
        return;
    }
    c_.projects.handleTitleChange(meetingId);
}

// ---------------------------------------------------------------------------------------------
// Deletion and exported-file lookup

bool MeetingService::canDelete(const Meeting& meeting) const
{
    const auto active = currentMeetingId();
    if (active && *active == meeting.id)
        return false;
    return meeting.status != MeetingStatus::recording && meeting.status != MeetingStatus::paused;
}

std::optional<QString> MeetingService::exportedFileURL(const QUuid& meetingId)
{
    const auto queue = db();
    if (!queue)
        return std::nullopt;
    std::optional<std::pair<Meeting, QString>> target;
    try {
        target = queue->read([&](SQLite::Database& d) -> std::optional<std::pair<Meeting, QString>> {
            auto meeting = Meeting::fetchOne(d, meetingId);
            if (!meeting || !meeting->projectID)
                return std::nullopt;
            std::optional<Project> project;
            try {
                project = Project::fetchOne(d, *meeting->projectID);
            } catch (const std::exception&) {
                project.reset();
            }
            if (!project || !project->folderPath || project->folderPath->isEmpty())
                return std::nullopt;
            return std::make_pair(*meeting, *project->folderPath);
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!target)
        return std::nullopt;
    return c_.locateExportedFile(target->first, target->second);
}

std::shared_future<MeetingService::ExportedFileLookupResult> MeetingService::exportedFileLookupResult(
    const QUuid& meetingId, double timeoutSeconds, std::function<void(ExportedFileLookupResult)> onMainCompletion)
{
    auto box = std::make_shared<SingleResumeBox<ExportedFileLookupResult>>(std::move(onMainCompletion));
    fileOperationQueue_.start([this, box, meetingId] {
        std::optional<QString> path;
        try {
            path = exportedFileURL(meetingId);
        } catch (const std::exception&) {
            path.reset();
        }
        box->resume(path ? ExportedFileLookupResult::found(*path) : ExportedFileLookupResult::notFound());
    });
    const qint64 limitMs = qint64(std::max(timeoutSeconds, 0.1) * 1000.0);
    c_.clock.after(limitMs, [box] { box->resume(ExportedFileLookupResult::timedOut()); });
    return box->future();
}

bool MeetingService::deleteMeeting(const QUuid& meetingId, bool deleteExportedFile)
{
    const auto queue = db();
    if (!queue)
        return false;

    std::optional<Meeting> meeting;
    std::optional<QString> folderPath;
    try {
        queue->read([&](SQLite::Database& d) {
            meeting = Meeting::fetchOne(d, meetingId);
            if (meeting && deleteExportedFile && meeting->projectID) {
                try {
                    if (auto project = Project::fetchOne(d, *meeting->projectID))
                        folderPath = project->folderPath;
                } catch (const std::exception&) {
                    folderPath.reset();
                }
            }
        });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to delete meeting %s: %s", qUtf8Printable(idText(meetingId)),
                   qUtf8Printable(errorDescription(error)));
        return false;
    }
    if (!meeting)
        return true;
    if (!canDelete(*meeting)) {
        qCCritical(lcMeetingService, "Refusing to delete active recording %s", qUtf8Printable(idText(meetingId)));
        return false;
    }

    // Found before the row goes: the lookup reads the meeting's stored title and path.
    std::optional<QString> exportedFile;
    if (folderPath && !folderPath->isEmpty())
        exportedFile = c_.locateExportedFile(*meeting, *folderPath);

    try {
        queue->write([&](SQLite::Database& d) { Meeting::deleteById(d, meetingId); });
    } catch (const std::exception& error) {
        qCCritical(lcMeetingService, "Failed to delete meeting %s: %s", qUtf8Printable(idText(meetingId)),
                   qUtf8Printable(errorDescription(error)));
        return false;
    }

    removeAudioDirectory(*meeting);

    if (exportedFile) {
        QFile file(*exportedFile);
        if (!file.remove()) {
            qCCritical(lcMeetingService, "Failed to delete exported file %s: %s", qUtf8Printable(*exportedFile),
                       qUtf8Printable(file.errorString()));
        }
    }
    return true;
}

void MeetingService::removeAudioDirectory(const Meeting& meeting)
{
    const QString& directory = meeting.audioDirectory;
    if (directory.isEmpty() || !QFileInfo::exists(directory))
        return;
    // A stored path may point anywhere (an edited or corrupt row, a link): only the audio folder's
    // own directories are ever removed.
    if (c_.audioRoot.isEmpty() || !AppPaths::isInside(directory, c_.audioRoot)) {
        qCCritical(lcMeetingService, "Refusing to delete audio directory outside the audio folder: %s",
                   qUtf8Printable(directory));
        return;
    }
    if (!QDir(directory).removeRecursively()) {
        qCCritical(lcMeetingService, "Failed to delete audio directory %s: %s", qUtf8Printable(directory),
                   "some entries could not be removed");
    }
}

std::shared_future<bool> MeetingService::deleteMeetingAsync(const QUuid& meetingId, bool deleteExportedFile,
                                                           std::function<void(bool)> onMainCompletion)
{
    auto box = std::make_shared<SingleResumeBox<bool>>(std::move(onMainCompletion));
    fileOperationQueue_.start([this, box, meetingId, deleteExportedFile] {
        bool deleted = false;
        try {
            deleted = deleteMeeting(meetingId, deleteExportedFile);
        } catch (const std::exception&) {
            deleted = false;
        }
        box->resume(deleted);
    });
    return box->future();
}

} // namespace kelvara
