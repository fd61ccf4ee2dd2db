/*
 * Maps each chord modifier to its stored text and its on-screen name through one table, and turns
 * chords into text and JSON and back. Chords built with the public constructor are normalised: the
 * key is lower-cased and the modifiers are sorted by enumeration order. Chords read from JSON go
 * through the private AsIs constructor and keep key and modifier order exactly as stored, so a
 * normalised chord and one read back from hand-written JSON can compare unequal.
 */
#include "core/store/DictationHotkey.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>

namespace kelvara {

namespace {
// One row per modifier. The rows of kModifiers sit in enumeration order because rawValue and
// displayName index them by the enumeration's value.
struct ModifierTexts {
    DictationHotkeyModifier modifier;
    const char* raw;
    const char* display;
};
// The stored names keep the original's; what the user reads names the keys a Linux keyboard has.
constexpr std::array<ModifierTexts, 4> kModifiers{{
    {DictationHotkeyModifier::control, "control", "Ctrl"},
    {DictationHotkeyModifier::option, "option", "Alt"},
    {DictationHotkeyModifier::shift, "shift", "Shift"},
    {DictationHotkeyModifier::command, "command", "Super"},
}};
} // namespace

QString rawValue(DictationHotkeyModifier modifier)
{
    return QString::fromLatin1(kModifiers[size_t(modifier)].raw);
}

std::optional<DictationHotkeyModifier> dictationHotkeyModifierFromRaw(const QString& text)
{
    for (const auto& entry : kModifiers) {
        // Exact, case-sensitive match on the stored text: "control" gives control, while "Control"
        // or "Ctrl" gives nothing.
        if (text == QLatin1String(entry.raw))
            return entry.modifier;
    }
    return std::nullopt;
}

QString displayName(DictationHotkeyModifier modifier)
{
    return QString::fromLatin1(kModifiers[size_t(modifier)].display);
}

QString toString(DictationHotkeyModifier modifier) { return rawValue(modifier); }

std::vector<DictationHotkeyModifier> allDictationHotkeyModifiers()
{
    std::vector<DictationHotkeyModifier> all;
    for (const auto& entry : kModifiers)
        all.push_back(entry.modifier);
    return all;
}

DictationHotkey::DictationHotkey(const QString& key_, std::vector<DictationHotkeyModifier> modifiers_)
    : key(key_.toLower()), modifiers(std::move(modifiers_))
{
    // Sorts by enumeration value, so {command, shift} becomes {shift, command}; repeated modifiers
    // stay, side by side.
    std::stable_sort(modifiers.begin(), modifiers.end());
}

DictationHotkey DictationHotkey::controlOption()
{
    return DictationHotkey(QString(), {DictationHotkeyModifier::control, DictationHotkeyModifier::option});
}

DictationHotkey DictationHotkey::commandOptionP()
{
    return DictationHotkey(QStringLiteral("p"), {DictationHotkeyModifier::option, DictationHotkeyModifier::command});
}

DictationHotkey DictationHotkey::fallbackChord()
{
    return DictationHotkey(QStringLiteral("d"), {DictationHotkeyModifier::shift, DictationHotkeyModifier::command});
}

// Joins modifier names with '+' and adds the upper-cased key last: commandOptionP() gives
// "Alt+Super+P", controlOption() gives "Ctrl+Alt", and a bare key "k" gives "K".
QString DictationHotkey::displayName() const
{
    QStringList names;
    for (const auto modifier : modifiers)
        names << kelvara::displayName(modifier);
    const QString joined = names.join(QLatin1Char('+'));
    if (!key.isEmpty()) {
        const QString upper = key.toUpper();
        return joined.isEmpty() ? upper : joined + QLatin1Char('+') + upper;
    }
    return joined.isEmpty() ? QStringLiteral("None") : joined;
}

QJsonObject DictationHotkey::toJson() const
{
    QJsonArray list;
    for (const auto modifier : modifiers)
        list.append(rawValue(modifier));
    return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("modifiers"), list}};
}

QByteArray DictationHotkey::toJsonBytes() const { return QJsonDocument(toJson()).toJson(QJsonDocument::Compact); }

std::optional<DictationHotkey> DictationHotkey::fromJson(const QJsonObject& object)
{
    const QJsonValue key = object.value(QStringLiteral("key"));
    const QJsonValue list = object.value(QStringLiteral("modifiers"));
    if (!key.isString() || !list.isArray())
        return std::nullopt;
    std::vector<DictationHotkeyModifier> modifiers;
    // Any non-text item or unknown text rejects the whole chord rather than skipping that item.
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isString())
            return std::nullopt;
        const auto modifier = dictationHotkeyModifierFromRaw(item.toString());
        if (!modifier)
            return std::nullopt;
        modifiers.push_back(*modifier);
    }
    // Kept as stored: {"key": "P", "modifiers": ["command", "option"]} reads back unequal to
    // commandOptionP(), whose key is "p" and whose modifiers run option, command.
    return DictationHotkey(AsIs{}, key.toString(), std::move(modifiers));
}

std::optional<DictationHotkey> DictationHotkey::fromJsonBytes(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed bytes, or a document whose top level is an array, give nothing before any member
    // is looked at.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
}

} // namespace kelvara
