#pragma once

#include "core/detection/MeetingAlertPanel.h"
#include "ui/detection/MeetingAlertView.h"
#include "ui/notices/PanelWindow.h"

#include <QPointer>

#include <QObject>

namespace kelvara::ui {

// Draws one MeetingAlertPanel as a floating window; registers itself with the panel for its
// lifetime. Main thread.
class MeetingAlertPanelPresenter : public QObject, public MeetingAlertPresenter {
    Q_OBJECT
public:
    explicit MeetingAlertPanelPresenter(MeetingAlertPanel& panel, QObject* parent = nullptr);

    void presentAlert(const QString& appName) override;
    void closeAlert() override;

    MeetingAlertView* view() const { return window_.view(); }

private:
    PanelWindow<MeetingAlertPanel, MeetingAlertPresenter, MeetingAlertView> window_;
};

} // namespace kelvara::ui
