#pragma once

#include "core/store/StoredEnums.h"

#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace kelvara {

// Where the dictation state machine stands.
enum class DictationState { idle, listening, transcribing, inserting, refused, failed };
// Why a start was refused; hotkeyUnavailable is produced by nothing.
enum class DictationRefusalReason { disabled, accessibilityPermissionMissing, meetingRecordingActive, hotkeyUnavailable };
// How a session is driven.
enum class DictationSessionMode { holdToTalk, toggle };
// The Accessibility trust as the dictation features see it; the probe reports only granted and revoked.
enum class DictationAccessibilityPermissionStatus { unknown, notDetermined, granted, denied, revoked, restricted };

template <>
struct StoredEnumTable<DictationState> {
    static constexpr std::array<std::pair<DictationState, const char*>, 6> entries{{
        {DictationState::idle, "idle"},
        {DictationState::listening, "listening"},
        {DictationState::transcribing, "transcribing"},
        {DictationState::inserting, "inserting"},
        {DictationState::refused, "refused"},
        {DictationState::failed, "failed"},
    }};
};

template <>
struct StoredEnumTable<DictationRefusalReason> {
    static constexpr std::array<std::pair<DictationRefusalReason, const char*>, 4> entries{{
        {DictationRefusalReason::disabled, "disabled"},
        {DictationRefusalReason::accessibilityPermissionMissing, "accessibility_permission_missing"},
        {DictationRefusalReason::meetingRecordingActive, "meeting_recording_active"},
        {DictationRefusalReason::hotkeyUnavailable, "hotkey_unavailable"},
    }};
};

template <>
struct StoredEnumTable<DictationSessionMode> {
    static constexpr std::array<std::pair<DictationSessionMode, const char*>, 2> entries{{
        {DictationSessionMode::holdToTalk, "hold_to_talk"},
        {DictationSessionMode::toggle, "toggle"},
    }};
};

template <>
struct StoredEnumTable<DictationAccessibilityPermissionStatus> {
    static constexpr std::array<std::pair<DictationAccessibilityPermissionStatus, const char*>, 6> entries{{
        {DictationAccessibilityPermissionStatus::unknown, "unknown"},
        {DictationAccessibilityPermissionStatus::notDetermined, "not_determined"},
        {DictationAccessibilityPermissionStatus::granted, "granted"},
        {DictationAccessibilityPermissionStatus::denied, "denied"},
        {DictationAccessibilityPermissionStatus::revoked, "revoked"},
        {DictationAccessibilityPermissionStatus::restricted, "restricted"},
    }};
};

// True for granted only.
inline bool allowsDictation(DictationAccessibilityPermissionStatus status)
{
    return status == DictationAccessibilityPermissionStatus::granted;
}

// What the dictation service needs to know about the Accessibility permission.
struct DictationPermissionContract {
    DictationAccessibilityPermissionStatus accessibilityStatus = DictationAccessibilityPermissionStatus::unknown;
    QUrl accessibilitySettingsURL;

    DictationPermissionContract(DictationAccessibilityPermissionStatus status, QUrl url)
        : accessibilityStatus(status), accessibilitySettingsURL(std::move(url))
    {
    }

    bool canStartDictation() const { return allowsDictation(accessibilityStatus); }
    // "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"
    static const QUrl& defaultAccessibilitySettingsURL();

    // {"accessibilityStatus": raw text, "accessibilitySettingsURL": URL text}, in that order.
    QByteArray toJson() const;
    // Needs both keys, a known status and a URL text; nothing otherwise.
    static std::optional<DictationPermissionContract> fromJson(const QByteArray& json);

    bool operator==(const DictationPermissionContract&) const = default;
};

// The outcome of one successful session.
struct DictationResult {
    QUuid sessionID;
    DictationSessionMode mode = DictationSessionMode::holdToTalk;
    QString text;

    bool operator==(const DictationResult&) const = default;
};

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::DictationResult)
