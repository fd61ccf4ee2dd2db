/*
 * Builds the Records tab by filling the records model's and the transcription card's collaborator
 * sets from the shared services and the context, then handing both to a new RecordsTabView
 * parented to parent. Each call makes a fresh library and view, while the clipboard and folder
 * chooser are shared across calls.
 */
#include "ui/shell/RecordsTab.h"

#include "core/common/AppEvents.h"
#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/library/MeetingService.h"
#include "core/records/RecordsLibrary.h"
#include "core/store/DatabaseManager.h"
#include "core/transcription/ModelDownloadService.h"
#include "ui/records/QtFolderChooser.h"
#include "ui/records/RecordsTabView.h"
#include "ui/shell/QtClipboard.h"

namespace kelvara::ui {

QWidget* makeRecordsTab(const RecordsTabContext& context, QWidget* parent)
{
    // The library reads from the shared database and takes its current-meeting and project lookups
    // from the context's services.
    RecordsLibrary library = RecordsLibrary::fromShared(DatabaseManager::shared());
    library.currentMeetingId = context.services.currentMeetingId;
    library.allProjects = context.services.allProjects;
    // Function statics: every tab built here gets the same clipboard and chooser, which outlive
    // any view, so handing the model their addresses stays valid.
    static QtClipboard clipboard;
    static QtFolderChooser chooser;
    // A null context clock falls back to the system clock, so tests can inject their own.
    Clock& clock = context.clock ? *context.clock : Clock::system();
    RecordsModel::Collaborators records{DatabaseManager::shared(), context.recording, context.router, ModelDownloadService::shared(),
                                        AppEvents::shared(), DefaultsStore::shared(), clock, library, &clipboard, &chooser};
    TranscriptionCardModel::Collaborators card{DatabaseManager::shared(), context.recording, context.router, clock, library};
    return new RecordsTabView(std::move(records), std::move(card), parent);
}

} // namespace kelvara::ui
