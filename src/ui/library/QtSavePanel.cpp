/*
 * Shows a save dialog that floats above the tray popover without blocking, and hands the chosen
 * path, or nothing, to the caller's answer. A process-wide hook is told of each such dialog as it
 * opens.
 */
#include "ui/library/QtSavePanel.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace kelvara {

void QtSavePanel::begin(const SavePanelRequest& request, Answer answer)
{
    auto* dialog = new QFileDialog(nullptr);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog->setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
    // For the description "Text" and extension "txt" the filter reads "Text (*.txt)", and a name
    // typed without a suffix gets ".txt" added.
    dialog->setNameFilter(QStringLiteral("%1 (*.%2)").arg(request.typeDescription, request.extension));
    dialog->setDefaultSuffix(request.extension);
    dialog->selectFile(request.defaultName);
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    openAboveThePopover(dialog, std::move(answer));
}

namespace {

std::function<void(QWidget*)>& panelOpeningHook()
{
    // A function-local static, so the hook exists from its first use whatever order start-up runs
    // in.
    static std::function<void(QWidget*)> hook;
    return hook;
}

} // namespace

void setPanelOpeningHook(std::function<void(QWidget* panel)> hook) { panelOpeningHook() = std::move(hook); }

void openAboveThePopover(QFileDialog* dialog, SavePanel::Answer answer)
{
    if (panelOpeningHook())
        panelOpeningHook()(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Above the popover, which floats over other windows.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        // An accepted dialog with no file, or with an empty first path, answers nothing, as Cancel
        // does.
        if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.first().isEmpty())
            answer(chosen.first());
        else
            answer(std::nullopt);
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
}

void QtSavePanel::installShared()
{
    // Lives until the process ends, so the pointer handed to install stays valid.
    static QtSavePanel panel;
    SavePanel::install(&panel);
}

} // namespace kelvara
