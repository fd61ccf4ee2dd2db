#pragma once

#include "ui/notices/MeetingEndPanelPresenter.h"
#include "ui/notices/NotificationPanelPresenter.h"

#include <memory>

namespace kelvara::ui {

// The widget presenters of both floating panels, registered with their panels while they live.
struct NoticePresenters {
    NoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns) : notification(notices), meetingEnd(countdowns) {}

    NotificationPanelPresenter notification;
    MeetingEndPanelPresenter meetingEnd;
};

// Registers the presenters with NotificationPanel::shared() and MeetingEndPanel::shared() for the
// rest of the process. Call once at start-up on the main thread, after the QApplication exists;
// later calls do nothing.
void installNoticePresenters();

// The same for given panels (tests); the presenters stay registered while the result lives.
std::unique_ptr<NoticePresenters> installNoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns);

} // namespace kelvara::ui
