#pragma once

#include "core/settings/SettingsServices.h"
#include "core/shell/ShellColor.h"

#include <QObject>

#include <optional>

namespace kelvara {

// What the web-meetings row shows for one status.
struct WebMeetingsRow {
    enum class Button { none, enableBrowserDetection, askAgain };

    QString icon;
    ShellColor iconColor = ShellColor::secondary;
    QString label;
    QString caption;
    Button button = Button::none;

    // Browser consent is Kelvara's own question, not a desktop setting: after a refusal the row asks
    // again. A browser whose tabs cannot be read is said to be so, not to have been declined.
    static WebMeetingsRow make(const WebMeetingDetectionStatus& status);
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
