#pragma once

#include "core/detection/DesktopMeetingAlertPresenter.h"
#include "core/detection/MeetingAlertPanel.h"
#include "ui/detection/MeetingAlertView.h"
#include "ui/notices/PanelWindow.h"

#include <QPointer>

#include <QObject>

#include <memory>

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

// The presenters of the call-detected panel, registered with it while they live. Where a new window
// of ours would take the keyboard focus (Wayland), the call is offered as a desktop notification
// through `desktop`, and the window is drawn only as a fallback, as notices are.
struct MeetingAlertPresenters {
    // platformName: the Qt platform the windows open on; empty for the running one.
    MeetingAlertPresenters(MeetingAlertPanel& panel, DesktopNotifications* desktop = nullptr,
                           const QString& platformName = {});

    MeetingAlertPanelPresenter window;
    std::unique_ptr<DesktopMeetingAlertPresenter> desktopOffer;
};

} // namespace kelvara::ui
