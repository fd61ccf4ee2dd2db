#include "ui/notices/NotificationPanelPresenter.h"

#include "ui/notices/NotificationPanelView.h"

#include <QApplication>

namespace kelvara::ui {

NotificationPanelPresenter::NotificationPanelPresenter(NotificationPanel& panel, QObject* parent)
    : QObject(parent), panel_(&panel)
{
    panel.setPresenter(this);
}

NotificationPanelPresenter::~NotificationPanelPresenter()
{
    if (panel_ && panel_->presenter() == this)
        panel_->setPresenter(nullptr);
    delete view_.data();
}

void NotificationPanelPresenter::presentNotice(const Notice& notice)
{
    closeNotice();
    QPointer<NotificationPanel> panel = panel_;
    view_ = new NotificationPanelView(
        notice,
        [panel] {
            if (panel)
                panel->pressPrimary();
        },
        [panel] {
            if (panel)
                panel->dismiss();
        });
    view_->present();
    QApplication::beep();
}

void NotificationPanelPresenter::closeNotice()
{
    if (!view_)
        return;
    view_->hide();
    // The window may be closing from one of its own buttons.
    view_->deleteLater();
    view_ = nullptr;
}

} // namespace kelvara::ui
