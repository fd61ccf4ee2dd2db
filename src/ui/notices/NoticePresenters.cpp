#include "ui/notices/NoticePresenters.h"

namespace kelvara::ui {

void installNoticePresenters()
{
    // Kept for the life of the process, like the shared panels themselves.
    static NoticePresenters* presenters = new NoticePresenters(NotificationPanel::shared(), MeetingEndPanel::shared());
    Q_UNUSED(presenters);
}

std::unique_ptr<NoticePresenters> installNoticePresenters(NotificationPanel& notices, MeetingEndPanel& countdowns)
{
    return std::make_unique<NoticePresenters>(notices, countdowns);
}

} // namespace kelvara::ui
