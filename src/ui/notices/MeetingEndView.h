/*
 * Declares the countdown view: the constructor takes the first countdown line and the two button
 * callbacks, and the accessors hand out the child widgets it builds.
 */
#pragma once

#include "ui/notices/FloatingPanel.h"

#include <functional>

class QLabel;
class QPushButton;

namespace kelvara::ui {

class LimitedTextLabel;

// The countdown panel: "Meeting ended?", the countdown line, "Keep Going" and "Stop".
class MeetingEndView : public FloatingPanel {
    Q_OBJECT
public:
    MeetingEndView(const QString& countdownLine, std::function<void()> onKeep, std::function<void()> onStop);

    void setCountdownLine(const QString& line);

    QLabel* symbol() const { return symbol_; }
    LimitedTextLabel* titleLabel() const { return title_; }
    LimitedTextLabel* countdownLabel() const { return line_; }
    QPushButton* keepButton() const { return keep_; }
    QPushButton* stopButton() const { return stop_; }

    // Both values are passed straight to the FloatingPanel constructor.
    static constexpr int minPanelWidth = 340;
    static constexpr int minContentWidth = 360;

private:
    // Each child is created in the constructor with card() as parent, so Qt deletes it with the
    // card.
    QLabel* symbol_;
    LimitedTextLabel* title_;
    LimitedTextLabel* line_;
    QPushButton* keep_;
    QPushButton* stop_;
};

} // namespace kelvara::ui
