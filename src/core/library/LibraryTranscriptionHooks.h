#pragma once

#include "core/transcription/TranscriptionHooks.h"

#include <functional>

namespace kelvara {

class ProjectService;

// The meeting library's side of the after-processing: the folder export goes to the folder
// service; the title settlement to the meeting service's, once it gives one (until then the
// request is only logged). Any thread; returns at once.
class LibraryTranscriptionHooks : public TranscriptionHooks {
public:
    using TitleSettlement = std::function<void(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                                               const std::optional<QString>& summaryText)>;

    explicit LibraryTranscriptionHooks(ProjectService& projects, TitleSettlement titleSettlement = {});

    void applyTitleHierarchy(const QUuid& meetingId, const std::optional<QString>& transcriptText,
                             const std::optional<QString>& summaryText) override;
    void autoExportToFolder(const QUuid& meetingId, bool replacedMissingFile) override;

private:
    ProjectService& projects_;
    TitleSettlement titleSettlement_;
};

} // namespace kelvara
