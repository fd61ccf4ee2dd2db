/*
 * Turns the activation mode and clean-up level into stored and on-screen texts through one table
 * per enumeration, and reads and writes the whole dictation settings as a JSON object. The two
 * generic helpers serve both tables, and the hotkey member is delegated to DictationHotkey's own
 * JSON methods.
 */
#include "core/store/DictationSettings.h"

#include <array>

namespace kelvara {

namespace {
// A row pairs a value with its stored and shown text. Rows sit in enumeration order because the
// rawValue and displayName overloads index the tables by the value.
template <class E>
struct Texts {
    E value;
    const char* raw;
    const char* display;
};

constexpr std::array<Texts<DictationActivationMode>, 2> kModes{{
    {DictationActivationMode::holdToTalk, "hold_to_talk", "Hold to Talk"},
    {DictationActivationMode::toggle, "toggle", "Toggle"},
}};

constexpr std::array<Texts<DictationCleanupAggressiveness>, 4> kLevels{{
    {DictationCleanupAggressiveness::off, "off", "Off"},
    {DictationCleanupAggressiveness::light, "light", "Light"},
    {DictationCleanupAggressiveness::standard, "standard", "Standard"},
    {DictationCleanupAggressiveness::heavy, "heavy", "Heavy"},
}};

// Linear scan, exact and case-sensitive: "toggle" matches, while "Toggle" (the shown name) does
// not.
template <class E, size_t N>
std::optional<E> fromRaw(const std::array<Texts<E>, N>& table, const QString& text)
{
    for (const auto& entry : table) {
        if (text == QLatin1String(entry.raw))
            return entry.value;
    }
    return std::nullopt;
}

// Values come out in table order, which is enumeration order.
template <class E, size_t N>
std::vector<E> all(const std::array<Texts<E>, N>& table)
{
    std::vector<E> values;
    for (const auto& entry : table)
        values.push_back(entry.value);
    return values;
}
} // namespace

QString rawValue(DictationActivationMode mode) { return QString::fromLatin1(kModes[size_t(mode)].raw); }
std::optional<DictationActivationMode> dictationActivationModeFromRaw(const QString& text) { return fromRaw(kModes, text); }
QString displayName(DictationActivationMode mode) { return QString::fromLatin1(kModes[size_t(mode)].display); }
QString toString(DictationActivationMode mode) { return rawValue(mode); }
std::vector<DictationActivationMode> allDictationActivationModes() { return all(kModes); }

QString rawValue(DictationCleanupAggressiveness level) { return QString::fromLatin1(kLevels[size_t(level)].raw); }
std::optional<DictationCleanupAggressiveness> dictationCleanupAggressivenessFromRaw(const QString& text)
{
    return fromRaw(kLevels, text);
}
QString displayName(DictationCleanupAggressiveness level) { return QString::fromLatin1(kLevels[size_t(level)].display); }
QString toString(DictationCleanupAggressiveness level) { return rawValue(level); }
std::vector<DictationCleanupAggressiveness> allDictationCleanupAggressivenesses() { return all(kLevels); }

QJsonObject DictationSettings::toJson() const
{
    return QJsonObject{
        {QStringLiteral("isEnabled"), isEnabled},
        {QStringLiteral("activationMode"), rawValue(activationMode)},
        {QStringLiteral("hotkey"), hotkey.toJson()},
        {QStringLiteral("cleanupAggressiveness"), rawValue(cleanupAggressiveness)},
    };
}

std::optional<DictationSettings> DictationSettings::fromJson(const QJsonObject& object)
{
    const QJsonValue enabled = object.value(QStringLiteral("isEnabled"));
    const QJsonValue mode = object.value(QStringLiteral("activationMode"));
    const QJsonValue hotkey = object.value(QStringLiteral("hotkey"));
    const QJsonValue level = object.value(QStringLiteral("cleanupAggressiveness"));
    // Types are checked strictly: "isEnabled": 1 fails because only a JSON true or false counts.
    // Members not named here are ignored.
    if (!enabled.isBool() || !mode.isString() || !hotkey.isObject())
        return std::nullopt;
    const auto decodedMode = dictationActivationModeFromRaw(mode.toString());
    // A hotkey that fails to decode fails the whole settings object, not just that member.
    const auto decodedHotkey = DictationHotkey::fromJson(hotkey.toObject());
    if (!decodedMode || !decodedHotkey)
        return std::nullopt;
    // Starts from the member defaults, so cleanupAggressiveness stays standard unless the level
    // below is present.
    DictationSettings settings;
    settings.isEnabled = enabled.toBool();
    settings.activationMode = *decodedMode;
    settings.hotkey = *decodedHotkey;
    if (!level.isUndefined() && !level.isNull()) {
        // A present level that is a number, such as 2, or an unknown text such as "Heavy", gives
        // nothing, so the whole object fails.
        const auto decodedLevel = level.isString() ? dictationCleanupAggressivenessFromRaw(level.toString())
                                                   : std::nullopt;
        if (!decodedLevel)
            return std::nullopt;
        settings.cleanupAggressiveness = *decodedLevel;
    }
    return settings;
}

} // namespace kelvara
