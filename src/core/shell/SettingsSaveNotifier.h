#pragma once

#include "core/common/DefaultsStore.h"
#include "core/notices/NotificationPanel.h"

namespace kelvara {

// Tells the user when their settings cannot be saved: once each time saving starts to fail (the
// store keeps the changes and tries again; it reports again only after a save has worked).
namespace SettingsSaveNotifier {

// The notice for failure: a full disk in the words of the recording's own disk message, any other
// cause as the file that can't be written.
Notice noticeFor(const DefaultsStore::SaveFailure& failure);
// From now on a failing save of store shows its notice on panel (from any thread).
void attach(DefaultsStore& store, NotificationPanel& panel);

} // namespace SettingsSaveNotifier

} // namespace kelvara
