/*
 * Turns the two kinds of export outcome into a NotesToast with its message, style and optional
 * file to reveal; neither builder changes the default dismissal time.
 */
#include "core/records/NotesToast.h"

#include <QFileInfo>

namespace kelvara {

NotesToast NotesToast::folderExport(const FolderAutoExportResult& result)
{
    NotesToast toast;
    // On success the message names the folder, with a longer lead-in when the earlier exported
    // file was missing and a new copy was written in its place.
    if (result.success) {
        toast.message = (result.replacedMissingFile ? QStringLiteral("Previous file wasn't found. Saved a new copy to ")
                                                    : QStringLiteral("Saved to "))
            + result.folderName;
        toast.style = Style::success;
        toast.revealURL = result.fileURL;
    } else {
        toast.message = QStringLiteral("Couldn't export to folder. ") + result.reason.value_or(QStringLiteral("Unknown error"));
        toast.style = Style::error;
    }
    return toast;
}

NotesToast NotesToast::exportResult(const ExportService::SaveResult& result)
{
    NotesToast toast;
    if (result.filePath) {
        toast.message = QStringLiteral("Exported to ") + QFileInfo(*result.filePath).fileName();
        toast.style = Style::success;
        toast.revealURL = result.filePath;
    } else {
        // A failure without a description leaves the message as the bare "Export failed: " prefix.
        toast.message = QStringLiteral("Export failed: ") + result.errorDescription.value_or(QString());
        toast.style = Style::error;
    }
    return toast;
}

} // namespace kelvara
