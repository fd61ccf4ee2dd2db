/*
 * Encodes and decodes the Accessibility permission contract as JSON, and supplies the default
 * settings URL. It also registers DictationResult with Qt's meta-type system when the program
 * starts, so the finalText signal can carry it.
 */
#include "core/dictation/DictationTypes.h"

#include "core/library/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kelvara {

const QUrl& DictationPermissionContract::defaultAccessibilitySettingsURL()
{
    // A function-local static, so the URL is built once and the returned reference stays valid.
    static const QUrl url(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
    return url;
}

// The URL is written fully encoded, so characters that are not allowed in a URL appear
// percent-escaped.
QByteArray DictationPermissionContract::toJson() const
{
    // Written by hand: the keys keep their declared order, which QJsonObject would sort.
    const QString text = QStringLiteral("{\"accessibilityStatus\":%1,\"accessibilitySettingsURL\":%2}")
                             .arg(JsonWriter::quoted(rawValue(accessibilityStatus)),
                                  JsonWriter::quoted(accessibilitySettingsURL.toString(QUrl::FullyEncoded)));
    return text.toUtf8();
}

std::optional<DictationPermissionContract> DictationPermissionContract::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed text, or valid JSON that is not an object (such as an array), yields nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    // Extra keys in the object are ignored.
    const QJsonObject object = document.object();
    const QJsonValue status = object.value(QStringLiteral("accessibilityStatus"));
    const QJsonValue url = object.value(QStringLiteral("accessibilitySettingsURL"));
    // A missing key reads as an undefined value, which also fails the isString test.
    if (!status.isString() || !url.isString())
        return std::nullopt;
    // The status must match one of the six raw values exactly. "granted" parses, but "Granted"
    // does not.
    const auto parsedStatus = fromRawValue<DictationAccessibilityPermissionStatus>(status.toString());
    const QUrl parsedUrl(url.toString(), QUrl::StrictMode);
    // The isEmpty check is needed because an empty string makes a valid but empty QUrl, which
    // isValid alone would let through.
    if (!parsedStatus || !parsedUrl.isValid() || url.toString().isEmpty())
        return std::nullopt;
    return DictationPermissionContract(*parsedStatus, parsedUrl);
}

namespace {
// This lambda runs once during static initialisation, so the type is registered before any signal
// needs it.
const int registered = [] {
    qRegisterMetaType<DictationResult>();
    return 0;
}();
} // namespace

} // namespace kelvara
