/*
 * Joins a NotificationPanel to a NotificationPanelView held by window_: presentNotice closes any
 * open window, then opens a new view whose buttons call the panel's pressPrimary and dismiss.
 */
#include "ui/notices/NotificationPanelPresenter.h"

#include "ui/notices/NotificationPanelView.h"

namespace kelvara::ui {

NotificationPanelPresenter::NotificationPanelPresenter(NotificationPanel& panel, QObject* parent)
    : QObject(parent), window_(panel, this)
{
}

NotificationPanelPresenter::~NotificationPanelPresenter() = default;

void NotificationPanelPresenter::presentNotice(const Notice& notice)
{
    closeNotice();
    // Guarded by the QPointer, the callbacks do nothing once the panel is deleted.
    QPointer<NotificationPanel> panel = window_.panel();
    window_.open(new NotificationPanelView(
        notice,
        [panel] {
            if (panel)
                panel->pressPrimary();
        },
        [panel] {
            if (panel)
                panel->dismiss();
        }));
}

void NotificationPanelPresenter::closeNotice() { window_.close(); }

} // namespace kelvara::ui
