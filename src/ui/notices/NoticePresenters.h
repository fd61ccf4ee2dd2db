#pragma once

#include "core/notices/DesktopCountdownPresenter.h"
#include "core/notices/DesktopNoticePresenter.h"
#include "ui/notices/MeetingEndPanelPresenter.h"
#include "ui/notices/NotificationPanelPresenter.h"

#include <memory>

namespace kelvara::ui {

// The presenters of both floating panels, registered with their panels while they live. Where a
// new window of ours would take the keyboard focus (Wayland), notices go out as desktop
// notifications through `desktop` (the countdown too), and the notice window is drawn only as a
// fallback.
struct NoticePresenters {
    // platformName: the Qt platform the windows open on; empty for the running one.
    NoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns, DesktopNotifications* desktop = nullptr,
                     const QString& platformName = {});

    NotificationPanelPresenter notification;
    MeetingEndPanelPresenter meetingEnd;
    std::unique_ptr<DesktopNoticePresenter> desktopNotices;
    std::unique_ptr<DesktopCountdownPresenter> desktopCountdowns;
};

// Whether new top-level windows on platformName take the keyboard focus whatever their flags say.
bool windowsTakeFocus(const QString& platformName);

// Registers the presenters with NotificationPanel::shared() and MeetingEndPanel::shared() for the
// rest of the process. Call once at start-up on the main thread, after the QApplication exists;
// later calls do nothing.
void installNoticePresenters();

// The same for given panels (tests); the presenters stay registered while the result lives.
// desktop is used as above when platformName's windows take the focus.
std::unique_ptr<NoticePresenters> installNoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns,
                                                          DesktopNotifications* desktop = nullptr,
                                                          const QString& platformName = {});

} // namespace kelvara::ui
