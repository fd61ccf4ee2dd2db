/*
 * Routes the transcription pipeline's after-steps for the meeting library. Folder export always
 * goes to the ProjectService given at construction, which is held by reference and must outlive
 * this object. Title settlement goes to the stored callback, or to
 * LoggingTranscriptionHooks::shared() while that callback is empty.
 */
#include "core/library/LibraryTranscriptionHooks.h"

#include "core/library/ProjectService.h"

namespace kelvara {

LibraryTranscriptionHooks::LibraryTranscriptionHooks(ProjectService& projects, TitleSettlement titleSettlement)
    : projects_(projects), titleSettlement_(std::move(titleSettlement))
{
}

void LibraryTranscriptionHooks::applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                                                    const std::optional<QString>& summaryText)
{
    if (titleSettlement_)
        titleSettlement_(meetingId, transcriptText, summaryText);
    else
        LoggingTranscriptionHooks::shared().applyTitleHierarchy(meetingId, transcriptText, summaryText);
}

void LibraryTranscriptionHooks::autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile)
{
    projects_.autoExportToFolder(meetingId, replacedMissingFile);
}

} // namespace kelvara
