#pragma once

#include "core/store/DictationHotkey.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

enum class DictationActivationMode { holdToTalk, toggle };
enum class DictationCleanupAggressiveness { off, light, standard, heavy };

// Raw texts "hold_to_talk", "toggle"; display names "Hold to Talk", "Toggle".
QString rawValue(DictationActivationMode mode);
std::optional<DictationActivationMode> dictationActivationModeFromRaw(const QString& text);
QString displayName(DictationActivationMode mode);
QString toString(DictationActivationMode mode);
std::vector<DictationActivationMode> allDictationActivationModes();

// Raw texts "off", "light", "standard", "heavy"; display names "Off", "Light", "Standard", "Heavy".
QString rawValue(DictationCleanupAggressiveness level);
std::optional<DictationCleanupAggressiveness> dictationCleanupAggressivenessFromRaw(const QString& text);
QString displayName(DictationCleanupAggressiveness level);
QString toString(DictationCleanupAggressiveness level);
std::vector<DictationCleanupAggressiveness> allDictationCleanupAggressivenesses();

// A value wrapping one raw text; compared by text.
struct DictationCleanupControlState {
    QString rawValue;
    static DictationCleanupControlState hidden() { return {QStringLiteral("hidden")}; }
    static DictationCleanupControlState disabled() { return {QStringLiteral("disabled")}; }
    bool operator==(const DictationCleanupControlState&) const = default;
};

// How "Speak" dictation is configured.
struct DictationSettings {
    bool isEnabled{false};
    DictationActivationMode activationMode{DictationActivationMode::holdToTalk};
    DictationHotkey hotkey{DictationHotkey::controlOption()};
    DictationCleanupAggressiveness cleanupAggressiveness{DictationCleanupAggressiveness::standard};

    // Off, hold to talk, Ctrl+Option, standard clean-up.
    static DictationSettings defaultSettings() { return DictationSettings{}; }
    // Always hidden.
    DictationCleanupControlState cleanupControlState() const { return DictationCleanupControlState::hidden(); }

    // {"isEnabled", "activationMode", "hotkey", "cleanupAggressiveness"}, enumerations as raw texts.
    QJsonObject toJson() const;
    // Needs the first three members; a missing or null clean-up level gives standard; an unknown
    // raw text fails. Nothing when the JSON does not fit.
    static std::optional<DictationSettings> fromJson(const QJsonObject& object);

    bool operator==(const DictationSettings&) const = default;
};

} // namespace kelvara
