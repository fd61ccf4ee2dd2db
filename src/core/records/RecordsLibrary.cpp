#include "core/records/RecordsLibrary.h"

#include "core/library/ProjectService.h"

namespace kelvara {

RecordsLibrary RecordsLibrary::shared()
{
    RecordsLibrary library;
    library.currentMeetingId = [] { return MeetingService::shared().currentMeetingId(); };
    library.retryTranscription = [](const QUuid& id) { MeetingService::shared().retryTranscription(id); };
    library.updateTitle = [](const QUuid& id, const QString& title) { return MeetingService::shared().updateTitle(id, title); };
    library.allProjects = [] { return ProjectService::shared().allProjects(); };
    return library;
}

} // namespace kelvara
