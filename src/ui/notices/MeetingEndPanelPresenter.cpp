#include "ui/notices/MeetingEndPanelPresenter.h"

#include "ui/notices/MeetingEndView.h"

#include <QApplication>

namespace kelvara::ui {

MeetingEndPanelPresenter::MeetingEndPanelPresenter(MeetingEndPanel& panel, QObject* parent)
    : QObject(parent), panel_(&panel)
{
    panel.setPresenter(this);
}

MeetingEndPanelPresenter::~MeetingEndPanelPresenter()
{
    if (panel_ && panel_->presenter() == this)
        panel_->setPresenter(nullptr);
    delete view_.data();
}

void MeetingEndPanelPresenter::presentCountdown(const QString& line)
{
    closeCountdown();
    QPointer<MeetingEndPanel> panel = panel_;
    view_ = new MeetingEndView(
        line,
        [panel] {
            if (panel)
                panel->pressKeep();
        },
        [panel] {
            if (panel)
                panel->pressStop();
        });
    view_->present();
    QApplication::beep();
}

void MeetingEndPanelPresenter::updateCountdown(const QString& line)
{
    if (view_)
        view_->setCountdownLine(line);
}

void MeetingEndPanelPresenter::closeCountdown()
{
    if (!view_)
        return;
    view_->hide();
    // The window may be closing from one of its own buttons.
    view_->deleteLater();
    view_ = nullptr;
}

} // namespace kelvara::ui
