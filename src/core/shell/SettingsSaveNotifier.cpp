#include "core/shell/SettingsSaveNotifier.h"

namespace kelvara::SettingsSaveNotifier {

Notice noticeFor(const DefaultsStore::SaveFailure& failure)
{
    // Short enough for two lines over the popover; the system's words for any other cause are in
    // the log.
    const QString body = failure.diskFull()
        ? QStringLiteral("Your computer is out of storage. Free up space and your settings are saved.")
        : QStringLiteral("Kelvara can't write its settings file. Changes are kept and saved once it can.");
    return Notice{QStringLiteral("exclamationmark.triangle.fill"), NoticeColor::systemOrange, QStringLiteral("Settings not saved"),
                  body, std::nullopt, {}, 15};
}

void attach(DefaultsStore& store, NotificationPanel& panel)
{
    store.setSaveFailureHandler([&panel](const DefaultsStore::SaveFailure& failure) { panel.show(noticeFor(failure)); });
}

} // namespace kelvara::SettingsSaveNotifier
