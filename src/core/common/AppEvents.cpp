/*
 * Creates the process-wide event object once, registering its payload type first.
 */
#include "core/common/AppEvents.h"

namespace kelvara {

AppEvents& AppEvents::shared()
{
    static AppEvents* events = [] {
        qRegisterMetaType<FolderAutoExportResult>();
        return new AppEvents;
    }();
    return *events;
}

} // namespace kelvara
