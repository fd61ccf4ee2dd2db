/*
 * Keeps the name that the consent notice mentions in step with the defaults store, and renders the
 * notice around it. The constructor loads the stored name, or an empty one when none is stored,
 * and each real change is written through before it is announced.
 */
#include "core/settings/ConsentSectionModel.h"

#include "core/capture/ConsentNoticeService.h"
#include "core/common/DefaultsStore.h"

namespace kelvara {

ConsentSectionModel::ConsentSectionModel(const SettingsServices& services, QObject* parent) : QObject(parent), services_(services)
{
    if (services_.defaults)
        displayName_ = ConsentNoticeService::displayName(*services_.defaults).value_or(QString());
}

void ConsentSectionModel::setDisplayName(const QString& name)
{
    // An unchanged name writes nothing and emits nothing.
    if (name == displayName_)
        return;
    displayName_ = name;
    if (services_.defaults)
        ConsentNoticeService::setDisplayName(*services_.defaults, name.isEmpty() ? std::nullopt : std::optional<QString>(name));
    emit changed();
}

QString ConsentSectionModel::preview() const
{
    return QLatin1Char('"') + ConsentNoticeService::noticeText(displayName_) + QLatin1Char('"');
}

} // namespace kelvara
