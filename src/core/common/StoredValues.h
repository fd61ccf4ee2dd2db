#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

// Identifiers are stored as their 16 RFC 4122 bytes; times as UTC text with milliseconds.
QByteArray uuidToBlob(const QUuid& id);
// Nothing when the blob is not exactly 16 bytes.
std::optional<QUuid> uuidFromBlob(const QByteArray& blob);
// Upper-case, no braces: "6F9619FF-8B86-D011-B42D-00C04FC964FF".
QString uuidText(const QUuid& id);
// Accepts the text with or without braces, any case; nothing when it does not parse.
std::optional<QUuid> uuidFromText(const QString& text);

// "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
QString timeToText(const QDateTime& t);
// Nothing when the text is not in that form.
std::optional<QDateTime> timeFromText(const QString& text);

} // namespace kelvara
