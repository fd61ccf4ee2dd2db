#pragma once

#include "core/notices/MeetingEndPanel.h"
#include "ui/notices/MeetingEndView.h"
#include "ui/notices/PanelWindow.h"

#include <QObject>

namespace kelvara::ui {

// Draws the countdown of one MeetingEndPanel as a floating window. Registers itself with the panel
// for its lifetime. Main thread.
class MeetingEndPanelPresenter : public QObject, public MeetingEndPresenter {
    Q_OBJECT
public:
    explicit MeetingEndPanelPresenter(MeetingEndPanel& panel, QObject* parent = nullptr);
    ~MeetingEndPanelPresenter() override;

    // Builds a new window, shows it without taking focus and plays the alert sound.
    void presentCountdown(const QString& line) override;
    void updateCountdown(const QString& line) override;
    void closeCountdown() override;

    // The window on screen, or null.
    MeetingEndView* view() const { return window_.view(); }

private:
    PanelWindow<MeetingEndPanel, MeetingEndPresenter, MeetingEndView> window_;
};

} // namespace kelvara::ui
