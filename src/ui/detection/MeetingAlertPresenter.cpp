/*
 * Shows the call-detected alert as a floating view whose buttons call back into the panel. It adds
 * a desktop-notification presenter to that window presenter only on platforms where a new window
 * would take the keyboard focus.
 */
#include "ui/detection/MeetingAlertPresenter.h"

#include "ui/notices/NoticePresenters.h"

#include <QGuiApplication>

namespace kelvara::ui {

MeetingAlertPanelPresenter::MeetingAlertPanelPresenter(MeetingAlertPanel& panel, QObject* parent)
    : QObject(parent), window_(panel, this)
{
}

void MeetingAlertPanelPresenter::presentAlert(const QString& appName)
{
    // Closing first replaces any alert still open rather than stacking a second one.
    window_.close();
    // The callbacks hold a guarded pointer, so a click that comes after the panel is gone does
    // nothing.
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

MeetingAlertPresenters::MeetingAlertPresenters(MeetingAlertPanel& panel, DesktopNotifications* desktop,
                                               const QString& platformName)
    : window(panel)
{
    // With no notifications object, or where windows do not take the focus, only the window
    // presenter exists.
    if (!desktop || !windowsTakeFocus(platformName.isEmpty() ? QGuiApplication::platformName() : platformName))
        return;
    // As for notices: without a notification server the window is drawn only while one of ours has
    // the focus, as a popup of it.
    desktopOffer = std::make_unique<DesktopMeetingAlertPresenter>(panel, *desktop, &window,
                                                                  [] { return QGuiApplication::focusWindow() != nullptr; });
}

} // namespace kelvara::ui
