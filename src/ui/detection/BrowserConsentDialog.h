#pragma once

#include "core/detection/BrowserAutomationPermissionService.h"

#include <QPointer>

class QMessageBox;
class QWidget;

namespace kelvara::ui {

// Our own question before Firefox's front tab is ever read: what is read, and that nothing is kept.
// A window-modal-free dialog; the answer arrives when the user clicks. Main thread.
class BrowserConsentDialog : public BrowserConsentQuestion {
public:
    static QString title(const QString& browserName);
    static QString message(const QString& browserName);
    static inline const QString allowTitle = QStringLiteral("Allow");
    static inline const QString declineTitle = QStringLiteral("Don't Allow");

    explicit BrowserConsentDialog(QWidget* parent = nullptr) : parent_(parent) {}
    ~BrowserConsentDialog() override;

    // Shows the question; a question still open is closed first without an answer.
    void ask(const QString& browserName, std::function<void(bool agreed)> answered) override;

    // The open dialog (tests and renders), or null.
    QMessageBox* dialog() const { return dialog_; }

private:
    QWidget* parent_;
    QPointer<QMessageBox> dialog_;
};

} // namespace kelvara::ui
