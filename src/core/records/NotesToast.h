#pragma once

#include "core/common/AppEvents.h"
#include "core/library/ExportService.h"

#include <QString>

#include <optional>

namespace kelvara {

// The Records tab's transient message about an export.
struct NotesToast {
    enum class Style { success, error };

    QString message;
    Style style = Style::success;
    // A file to reveal in the file manager; the toast offers "Reveal in File Manager" only with one.
    std::optional<QString> revealURL;
    double dismissAfter = 8.0; // seconds

    // An automatic export into a folder's directory.
    static NotesToast folderExport(const FolderAutoExportResult& result);
    // An export through a save panel.
    static NotesToast exportResult(const ExportService::SaveResult& result);

    bool operator==(const NotesToast&) const = default;
};

} // namespace kelvara
