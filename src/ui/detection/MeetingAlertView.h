#pragma once

#include "ui/notices/FloatingPanel.h"

#include <functional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QPushButton;

namespace kelvara::ui {

class LimitedTextLabel;

// The call-detected panel's window: the product's mark, "<name> meeting detected" over "Kelvara",
// "Copy Consent Notice & Start", "Start" and a close cross.
class MeetingAlertView : public FloatingPanel {
    Q_OBJECT
public:
    MeetingAlertView(const QString& appName, std::function<void()> onCopyAndStart, std::function<void()> onStart,
                     std::function<void()> onDismiss);

    LimitedTextLabel* headline() const { return headline_; }
    QPushButton* copyAndStartButton() const { return copyAndStart_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* closeButton() const { return close_; }

    static constexpr int minPanelWidth = 340;
    static constexpr int minContentWidth = 360;

protected:
    // Too narrow for one row: the buttons go under the texts, which keep their width.
    void fitWidth(int maxWidth) override;

private:
    QVBoxLayout* texts_;
    QHBoxLayout* buttons_;
    LimitedTextLabel* headline_;
    QPushButton* copyAndStart_;
    QPushButton* start_;
    QPushButton* close_;
};

} // namespace kelvara::ui
