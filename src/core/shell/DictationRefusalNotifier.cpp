#include "core/shell/DictationRefusalNotifier.h"

namespace kelvara {

DictationRefusalNotifier::DictationRefusalNotifier(NotificationPanel& panel, std::function<void()> openAccessibilitySettings,
                                                   bool canOpenAccessibilitySettings, QObject* parent)
    : QObject(parent), panel_(panel), openSettings_(std::move(openAccessibilitySettings)),
      canOpenSettings_(canOpenAccessibilitySettings)
{
}

std::optional<Notice> DictationRefusalNotifier::noticeFor(std::optional<DictationRefusalReason> reason,
                                                          std::function<void()> openSettings, bool canOpenSettings)
{
    if (!reason)
        return std::nullopt;
    Notice notice;
    notice.iconColor = NoticeColor::systemOrange;
    switch (*reason) {
    case DictationRefusalReason::meetingRecordingActive:
        notice.icon = QStringLiteral("mic.slash.fill");
        notice.title = QStringLiteral("Speak isn't available");
        notice.body = QStringLiteral("Stop the meeting recording before using Speak.");
        notice.autoDismissSeconds = 5.0;
        return notice;
    case DictationRefusalReason::accessibilityPermissionMissing:
        notice.icon = QStringLiteral("exclamationmark.shield.fill");
        notice.title = QStringLiteral("Speak needs Accessibility access");
        notice.body = QStringLiteral("Turn on accessibility in your desktop's settings so Speak can insert your text.");
        // A button that would open nothing is left out.
        if (canOpenSettings && openSettings) {
            notice.primaryButton = QStringLiteral("Open Settings");
            notice.primaryAction = std::move(openSettings);
        }
        notice.autoDismissSeconds = 8.0;
        return notice;
    case DictationRefusalReason::disabled:
    case DictationRefusalReason::hotkeyUnavailable:
        return std::nullopt;
    }
    return std::nullopt;
}

void DictationRefusalNotifier::reasonChanged(std::optional<DictationRefusalReason> reason)
{
    if (reason == last_)
        return;
    last_ = reason;
    // The refused press itself says so, at each press (HotkeyManager::dictationRefusalNotice):
    // told here too, one refusal would post two notices.
    if (reason == DictationRefusalReason::meetingRecordingActive)
        return;
    const auto notice = noticeFor(reason, openSettings_, canOpenSettings_);
    if (!notice)
        return;
    panel_.show(notice->icon, notice->iconColor, notice->title, notice->body, notice->primaryButton, notice->primaryAction,
                notice->autoDismissSeconds);
}

} // namespace kelvara
