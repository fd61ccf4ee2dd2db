#pragma once

#include "core/dictation/DictationTypes.h"

#include <QUrl>

#include <functional>

namespace kelvara {

// Whether the process may insert text into other applications (the desktop's accessibility
// switch), the request for it, and the settings pane. Asks afresh at every call: a change made
// elsewhere shows at the next call. Holds no state beyond its four fields; main thread; never fails.
class AccessibilityPermissionService {
public:
    using TrustProvider = std::function<bool()>;
    using SettingsOpener = std::function<void(const QUrl&)>;

    static AccessibilityPermissionService& shared();
    // Defaults: the platform's trust check and request, and SettingsLinks as the opener.
    AccessibilityPermissionService();
    AccessibilityPermissionService(QUrl accessibilitySettingsURL, TrustProvider trustProvider,
                                   TrustProvider promptProvider, SettingsOpener settingsOpener);

    // Granted when trusted, otherwise revoked; nothing else.
    DictationAccessibilityPermissionStatus currentStatus() const;
    DictationPermissionContract currentPermissionContract() const;
    // Granted when the prompt answers trusted, or a second check does; otherwise revoked.
    DictationAccessibilityPermissionStatus requestPermission();
    // Hands exactly the stored URL to the opener.
    void openAccessibilitySettings();

    const QUrl& accessibilitySettingsURL() const { return accessibilitySettingsURL_; }
    QString settingsDeepLinkPath() const { return accessibilitySettingsURL_.toString(QUrl::FullyEncoded); }

private:
    QUrl accessibilitySettingsURL_;
    TrustProvider trustProvider_;
    TrustProvider promptProvider_;
    SettingsOpener settingsOpener_;
};

} // namespace kelvara
