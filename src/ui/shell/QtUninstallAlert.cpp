/*
 * Asks the uninstall question and gives the closing notice as modal message boxes, each run with
 * exec so the caller waits until the box is dismissed.
 */
#include "ui/shell/QtUninstallAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace kelvara::ui {

bool QtUninstallAlert::confirmUninstall()
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kelvara"), messageText());
    box.setObjectName(QStringLiteral("uninstallAlert"));
    box.setInformativeText(informativeText());
    box.setTextFormat(Qt::PlainText);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* uninstall = box.addButton(QStringLiteral("Uninstall"), QMessageBox::DestructiveRole);
    // Cancel is both the default and the escape button, so Enter, Escape or closing the box all
    // leave clickedButton different from uninstall and the answer false.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == uninstall;
}

void QtUninstallAlert::showDataDeleted()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kelvara"), dataDeletedText());
    box.setObjectName(QStringLiteral("uninstallDone"));
    box.setTextFormat(Qt::PlainText);
    box.addButton(QMessageBox::Ok);
    box.exec();
}

} // namespace kelvara::ui
