/*
 * Asks for a transcript export folder. It builds a directories-only file dialog with a "Choose"
 * accept button and hands the dialog and the caller's answer callback to openAboveThePopover.
 */
#include "ui/records/QtFolderChooser.h"

#include "ui/library/QtSavePanel.h"

#include <QFileDialog>

namespace kelvara::ui {

void QtFolderChooser::choose(Answer answer)
{
    // The dialog has no parent widget.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Pick a folder where transcripts will be exported"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    openAboveThePopover(dialog, std::move(answer));
}

} // namespace kelvara::ui
