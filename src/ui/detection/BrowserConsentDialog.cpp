/*
 * Asks whether the front browser tab may be read, in a message box that does not block, and
 * reports the click to a callback. At most one box is open at a time, held through a guarded
 * pointer that clears itself when the box deletes itself on close.
 */
#include "ui/detection/BrowserConsentDialog.h"

#include <QMessageBox>
#include <QPushButton>

namespace kelvara::ui {

QString BrowserConsentDialog::title(const QString& browserName)
{
    return QStringLiteral("Let Kelvara see the tab open in %1?").arg(browserName);
}

QString BrowserConsentDialog::message(const QString& browserName)
{
    return QStringLiteral(
               "To notice web meetings, Kelvara can read the address of the tab in front in %1, from the session "
               "file %1 saves on this computer. It reads it every few seconds while %1 runs and only compares it "
               "with known meeting addresses. Nothing is kept, logged or sent anywhere.\n\n"
               "You can change this later in Settings.")
        .arg(browserName);
}

BrowserConsentDialog::~BrowserConsentDialog() { delete dialog_.data(); }

void BrowserConsentDialog::ask(const QString& browserName, std::function<void(bool)> answered)
{
    // An earlier question loses its connections before it goes, so its callback never fires and
    // only the newest answer arrives.
    if (dialog_) {
        dialog_->disconnect();
        dialog_->deleteLater();
    }
    auto* box = new QMessageBox(QMessageBox::Question, title(browserName), title(browserName), QMessageBox::NoButton, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(message(browserName));
    QPushButton* allow = box->addButton(allowTitle, QMessageBox::AcceptRole);
    box->addButton(declineTitle, QMessageBox::RejectRole);
    box->setDefaultButton(allow);
    // Answers true only when the clicked button is Allow. Disconnecting afterwards keeps the
    // callback to a single call.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [box, allow, answered](QAbstractButton* clicked) {
        if (answered)
            answered(clicked == allow);
        box->disconnect();
    });
    dialog_ = box;
    box->open();
}

} // namespace kelvara::ui
