#include "ui/shell/RecordsTab.h"

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/library/MeetingService.h"
#include "core/records/RecordsLibrary.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"
#include "ui/records/RecordsTabView.h"

namespace kelvara::ui {

QWidget* makeRecordsTab(const RecordsTabContext& context, QWidget* parent)
{
    RecordsLibrary library;
    library.currentMeetingId = context.services.currentMeetingId;
    library.allProjects = context.services.allProjects;
    // The two writes reach the meeting library only when the user asks for them.
    library.retryTranscription = [](const QUuid& id) { MeetingService::shared().retryTranscription(id); };
    library.updateTitle = [](const QUuid& id, const QString& title) { return MeetingService::shared().updateTitle(id, title); };
    RecordsModel::Collaborators records{DatabaseManager::shared(), context.recording, context.router, ModelDownloadService::shared(),
                                        AppEvents::shared(), DefaultsStore::shared(), Clock::system(), library};
    TranscriptionCardModel::Collaborators card{DatabaseManager::shared(), context.recording, context.router, Clock::system(), library};
    return new RecordsTabView(std::move(records), std::move(card), parent);
}

} // namespace kelvara::ui
