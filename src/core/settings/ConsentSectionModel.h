#pragma once

#include "core/settings/SettingsServices.h"

#include <QObject>

namespace kelvara {

// The consent notice section: the name the notice mentions, saved at every change, and the
// notice's preview. Main thread.
class ConsentSectionModel : public QObject {
    Q_OBJECT
public:
    ConsentSectionModel(const SettingsServices& services, QObject* parent = nullptr);

    const QString& displayName() const { return displayName_; }
    // Stores the name exactly as typed; an empty name removes it.
    void setDisplayName(const QString& name);
    // The notice as copied at a recording's start, in double quotes.
    QString preview() const;

signals:
    void changed();

private:
    const SettingsServices& services_;
    QString displayName_;
};

} // namespace kelvara
