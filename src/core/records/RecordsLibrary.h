#pragma once

#include "core/library/MeetingService.h"
#include "core/store/Project.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace kelvara {

// The meeting library's operations that the Records tab calls; the popover binds them to the
// process's meeting and folder services, tests script them.
struct RecordsLibrary {
    // The meeting being recorded; any thread.
    std::function<std::optional<QUuid>()> currentMeetingId;
    // Hands a failed or waiting meeting to transcription again; returns at once.
    std::function<void(const QUuid&)> retryTranscription;
    // Stores a title and lets the exported file follow; reports what happened to the write.
    std::function<MeetingService::TitleUpdate(const QUuid&, const QString&)> updateTitle;
    // All folders by name; empty on any failure.
    std::function<std::vector<Project>()> allProjects;
};

} // namespace kelvara
