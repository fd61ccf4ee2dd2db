/*
 * Holds the title and status line for the meeting the router has selected, rereading it through
 * the services' meeting callback when the selection moves and emitting changed() after every read,
 * including the first one in the constructor.
 */
#include "core/shell/RecordsPlaceholderModel.h"

#include "core/notices/NavigationRouter.h"
#include "core/store/StoredEnums.h"

namespace kelvara {

RecordsPlaceholderModel::RecordsPlaceholderModel(NavigationRouter& router, ShellServices services, QObject* parent)
    : QObject(parent), router_(router), services_(std::move(services))
{
    connect(&router_, &NavigationRouter::selectedMeetingIdChanged, this, &RecordsPlaceholderModel::refresh);
    refresh();
}

void RecordsPlaceholderModel::refresh()
{
    const auto id = router_.selectedMeetingId();
    // No selection and an unset meeting callback both end in the no-meeting text.
    const auto meeting = id && services_.meeting ? services_.meeting(*id) : std::nullopt;
    if (meeting) {
        title_ = meeting->title;
        status_ = QStringLiteral("Status: %1").arg(rawValue(meeting->status));
    } else {
        title_ = QStringLiteral("No meeting selected");
        status_.clear();
    }
    emit changed();
}

} // namespace kelvara
