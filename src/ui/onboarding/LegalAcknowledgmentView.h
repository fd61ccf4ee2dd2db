#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

namespace kelvara {
class Clock;
class DefaultsStore;
class LegalAcknowledgement;
} // namespace kelvara

namespace kelvara::ui {

// The legal step: the consent notice, the user's responsibilities and the box that must be ticked
// before "Continue". Only the box toggles; its text is not a control.
class LegalAcknowledgmentView : public QWidget {
    Q_OBJECT
public:
    LegalAcknowledgmentView(DefaultsStore& defaults, Clock& clock, std::function<void()> onAccept, QWidget* parent = nullptr);

    LegalAcknowledgement& model() const { return *model_; }
    QPushButton* checkBox() const { return checkBox_; }
    QPushButton* continueButton() const { return continue_; }

private:
    void sync();

    LegalAcknowledgement* model_;
    QPushButton* checkBox_;
    QPushButton* continue_;
};

} // namespace kelvara::ui
