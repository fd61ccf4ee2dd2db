#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// Listed (and sorted) in this order.
enum class DictationHotkeyModifier { control, option, shift, command };

QString rawValue(DictationHotkeyModifier modifier);
std::optional<DictationHotkeyModifier> dictationHotkeyModifierFromRaw(const QString& text);
// "Ctrl", "Alt", "Shift", "Super": the keys as a Linux keyboard names them.
QString displayName(DictationHotkeyModifier modifier);
QString toString(DictationHotkeyModifier modifier);
std::vector<DictationHotkeyModifier> allDictationHotkeyModifiers();

// A key chord: a lower-case key ("" for modifiers only) and its modifiers.
struct DictationHotkey {
    QString key;
    std::vector<DictationHotkeyModifier> modifiers;

    // The key lower-cased, the modifiers stably sorted control, option, shift, command (duplicates kept).
    DictationHotkey(const QString& key, std::vector<DictationHotkeyModifier> modifiers);

    // Ctrl+Alt (the default Speak shortcut), Alt+Super+P (pause), Shift+Super+D (fall-back).
    static DictationHotkey controlOption();
    static DictationHotkey commandOptionP();
    static DictationHotkey fallbackChord();

    // "Ctrl+Alt", "Alt+Super+P", "K", or "None" for no key and no modifiers.
    QString displayName() const;
    bool isModifierOnly() const { return key.isEmpty(); }

    // {"key": ..., "modifiers": [raw texts in stored order]}.
    QJsonObject toJson() const;
    QByteArray toJsonBytes() const;
    // Needs both members and only known modifier texts; takes key and modifiers as they are (no
    // lower-casing, no sorting). Nothing when the JSON does not fit.
    static std::optional<DictationHotkey> fromJson(const QJsonObject& object);
    static std::optional<DictationHotkey> fromJsonBytes(const QByteArray& json);

    bool operator==(const DictationHotkey&) const = default;

private:
    struct AsIs {};
    DictationHotkey(AsIs, QString key, std::vector<DictationHotkeyModifier> modifiers)
        : key(std::move(key)), modifiers(std::move(modifiers))
    {
    }
};

} // namespace kelvara
