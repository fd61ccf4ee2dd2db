#include "ui/detection/MeetingAlertPresenter.h"

namespace kelvara::ui {

MeetingAlertPanelPresenter::MeetingAlertPanelPresenter(MeetingAlertPanel& panel, QObject* parent)
    : QObject(parent), window_(panel, this)
{
}

void MeetingAlertPanelPresenter::presentAlert(const QString& appName)
{
    window_.close();
    const QPointer<MeetingAlertPanel> panel = window_.panel();
    window_.open(new MeetingAlertView(
        appName,
        [panel] {
            if (panel)
                panel->copyConsentNoticeAndStart();
        },
        [panel] {
            if (panel)
                panel->start();
        },
        [panel] {
            if (panel)
                panel->close();
        }));
}

void MeetingAlertPanelPresenter::closeAlert() { window_.close(); }

} // namespace kelvara::ui
