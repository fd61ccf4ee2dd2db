#pragma once

#include "core/settings/SettingsServices.h"
#include "core/shell/ShellColor.h"

#include <QObject>

#include <optional>

namespace kelvara {

// What the web-meetings row shows for one status.
struct WebMeetingsRow {
    enum class Button { none, enableBrowserDetection, openSystemSettings };

    QString icon;
    ShellColor iconColor = ShellColor::secondary;
    QString label;
    QString caption;
    Button button = Button::none;

    // The Automation pane has no settings panel on every desktop: its button shows only where the
    // link can open.
    static WebMeetingsRow make(const WebMeetingDetectionStatus& status, bool automationSettingsOpen);
    static QString buttonTitle(Button button);
    bool operator==(const WebMeetingsRow&) const = default;
};

// The meeting detection section: the auto-detect switch (kept by the detector) and the web-meetings
// row over the browser-automation status. Main thread.
class DetectionSectionModel : public QObject {
    Q_OBJECT
public:
    DetectionSectionModel(const SettingsServices& services, QObject* parent = nullptr);

    bool autoRecordEnabled() const;
    void setAutoRecordEnabled(bool enabled);
    WebMeetingsRow webMeetingsRow() const;
    void pressWebMeetingsButton();

signals:
    void changed();

private:
    const SettingsServices& services_;
};

} // namespace kelvara
