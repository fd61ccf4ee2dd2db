/*
 * Binds the Records tab's library operations to the process's shared meeting, folder and search
 * services. The exported-file check and the search run through runTask and hand their answers back
 * with onMain, so those callbacks land on the main thread; the other operations call the services
 * directly or pass the answer on unchanged. Each function returned by searchOn keeps one shared
 * slot holding the stop flag of its latest search.
 */
#include "core/records/RecordsLibrary.h"

#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/library/ProjectService.h"
#include "core/store/DatabaseManager.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace kelvara {

std::function<void(const QString&, RecordsLibrary::Answer<std::vector<SearchResult>>)> RecordsLibrary::searchOn(DatabaseManager& database)
{
    // Each search stops the one before it: its answer would be dropped anyway, and while it runs it
    // holds the one connection that the newer search and every writer wait for.
    struct Latest {
        std::mutex mutex;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    // Shared by every copy and call of the returned function, so the flag of the previous search
    // outlives the call that created it.
    auto latest = std::make_shared<Latest>();
    return [&database, latest](const QString& query, Answer<std::vector<SearchResult>> answer) {
        // A fresh flag per call; under the lock the old flag is raised and the new one installed
        // in one step, so only the newest search's flag stays unraised.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        {
            std::lock_guard lock(latest->mutex);
            if (latest->stop)
                latest->stop->store(true);
            latest->stop = stop;
        }
        runTask([&database, query, stop, answer = std::move(answer)] {
            std::vector<SearchResult> results;
            // A closed database yields an empty list; the predicate handed to search reads this
            // call's stop flag.
            if (const auto db = database.databaseIfOpen())
                results = SearchService::shared().search(query, *db, [&stop] { return stop->load(); });
            // An overtaken search answers nothing: its list (empty when it was stopped) is never shown.
            if (stop->load())
                return;
            onMain([answer, results = std::move(results)] { answer(results); });
        });
    };
}

RecordsLibrary RecordsLibrary::fromShared(DatabaseManager& database)
{
    RecordsLibrary library;
    library.currentMeetingId = [] { return MeetingService::shared().currentMeetingId(); };
    library.retryTranscription = [](const QUuid& id) { MeetingService::shared().retryTranscription(id); };
    library.updateTitle = [](const QUuid& id, const QString& title) { return MeetingService::shared().updateTitle(id, title); };
    library.allProjects = [] { return ProjectService::shared().allProjects(); };
    library.assignMeeting = [](const QUuid& id, const std::optional<QUuid>& project) { ProjectService::shared().assignMeeting(id, project); };
    library.createProject = [](const QString& name, const QString& path) { return ProjectService::shared().createProject(name, path); };
    library.reExport = [](const QUuid& id) { ProjectService::shared().autoExportToFolder(id, false); };
    // The file check runs on the task pool and its answer is posted back to the main thread.
    library.checkExportedFileMissing = [](const QUuid& id, Answer<bool> answer) {
        runTask([id, answer = std::move(answer)] {
            const bool missing = ProjectService::shared().isExportedFileMissing(id);
            onMain([answer, missing] { answer(missing); });
        });
    };
    library.canDelete = [](const Meeting& meeting) { return MeetingService::shared().canDelete(meeting); };
    // Lookup and deletion take the answer themselves, so it is forwarded unchanged.
    library.lookupExportedFile = [](const QUuid& id, double timeout, Answer<MeetingService::ExportedFileLookupResult> answer) {
        MeetingService::shared().exportedFileLookupResult(id, timeout, std::move(answer));
    };
    library.deleteMeeting = [](const QUuid& id, bool withFile, Answer<MeetingService::DeleteOutcome> answer) {
        MeetingService::shared().deleteMeetingAsync(id, withFile, std::move(answer));
    };
    // canWrite is left empty here, which the header defines as asking the file system.
    library.search = searchOn(database);
    return library;
}

} // namespace kelvara
