/*
 * Reports and requests the desktop's accessibility trust through injected callables; the default
 * constructor wires in the platform's AccessibilityTrust and SettingsLinks. Every status is
 * computed afresh from the trust callable. The contract pairs that status with the stored settings
 * URL, and opening settings hands the same URL to the opener.
 */
#include "core/dictation/AccessibilityPermissionService.h"

#include "core/common/SettingsLinks.h"
#include "platform/accessibility/AccessibilityTrust.h"

namespace kelvara {

AccessibilityPermissionService& AccessibilityPermissionService::shared()
{
    static AccessibilityPermissionService* service = new AccessibilityPermissionService();
    return *service;
}

// Delegates to the full constructor. Each lambda calls AccessibilityTrust::system() when it runs,
// not once here, and the opener receives the fully encoded text that settingsDeepLinkPath also
// returns.
AccessibilityPermissionService::AccessibilityPermissionService()
    : AccessibilityPermissionService(
          DictationPermissionContract::defaultAccessibilitySettingsURL(),
          [] { return AccessibilityTrust::system().isProcessTrusted(); },
          [] { return AccessibilityTrust::system().requestTrust(); },
          [](const QUrl& url) { SettingsLinks::open(url.toString(QUrl::FullyEncoded)); })
{
}

AccessibilityPermissionService::AccessibilityPermissionService(QUrl accessibilitySettingsURL, TrustProvider trustProvider,
                                                               TrustProvider promptProvider, SettingsOpener settingsOpener)
    : accessibilitySettingsURL_(std::move(accessibilitySettingsURL)),
      trustProvider_(std::move(trustProvider)),
      promptProvider_(std::move(promptProvider)),
      settingsOpener_(std::move(settingsOpener))
{
}

DictationAccessibilityPermissionStatus AccessibilityPermissionService::currentStatus() const
{
    return trustProvider_() ? DictationAccessibilityPermissionStatus::granted : DictationAccessibilityPermissionStatus::revoked;
}

DictationPermissionContract AccessibilityPermissionService::currentPermissionContract() const
{
    return DictationPermissionContract(currentStatus(), accessibilitySettingsURL_);
}

DictationAccessibilityPermissionStatus AccessibilityPermissionService::requestPermission()
{
    // A prompt that does not answer trusted falls back to a fresh trust check, so trust granted by
    // the time the prompt returns still counts as granted.
    if (promptProvider_())
        return DictationAccessibilityPermissionStatus::granted;
    return currentStatus();
}

void AccessibilityPermissionService::openAccessibilitySettings() { settingsOpener_(accessibilitySettingsURL_); }

} // namespace kelvara
