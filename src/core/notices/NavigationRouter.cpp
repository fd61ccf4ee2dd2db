/*
 * Holds two meeting ids for the whole process; shared() creates the router once, on the first
 * call. Each setter stores its value and then emits the matching signal with the stored copy.
 */
#include "core/notices/NavigationRouter.h"

namespace kelvara {

NavigationRouter& NavigationRouter::shared()
{
    static NavigationRouter* router = new NavigationRouter;
    return *router;
}

NavigationRouter::NavigationRouter(QObject* parent) : QObject(parent) {}

void NavigationRouter::setPendingMeetingId(const std::optional<QUuid>& id)
{
    pendingMeetingId_ = id;
    emit pendingMeetingIdChanged(pendingMeetingId_);
}

void NavigationRouter::setSelectedMeetingId(const std::optional<QUuid>& id)
{
    selectedMeetingId_ = id;
    emit selectedMeetingIdChanged(selectedMeetingId_);
}

} // namespace kelvara
