#pragma once

#include "core/notices/NotificationPanel.h"
#include "ui/notices/NotificationPanelView.h"
#include "ui/notices/PanelWindow.h"

#include <QObject>

namespace kelvara::ui {

// Draws the notices of one NotificationPanel as floating windows. Registers itself with the panel
// for its lifetime. Main thread.
class NotificationPanelPresenter : public QObject, public NoticePresenter {
    Q_OBJECT
public:
    explicit NotificationPanelPresenter(NotificationPanel& panel, QObject* parent = nullptr);
    ~NotificationPanelPresenter() override;

    // Builds a new window for notice (the previous one is already closed), shows it without
    // taking focus and plays the alert sound.
    void presentNotice(const Notice& notice) override;
    void closeNotice() override;

    // The window on screen, or null.
    NotificationPanelView* view() const { return window_.view(); }

private:
    PanelWindow<NotificationPanel, NoticePresenter, NotificationPanelView> window_;
};

} // namespace kelvara::ui
