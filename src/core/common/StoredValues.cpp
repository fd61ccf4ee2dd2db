#include "core/common/StoredValues.h"

#include <QTimeZone>

namespace kelvara {

namespace {
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
}

QByteArray uuidToBlob(const QUuid& id) { return id.toRfc4122(); }

std::optional<QUuid> uuidFromBlob(const QByteArray& blob)
{
    if (blob.size() != 16)
        return std::nullopt;
    return QUuid::fromRfc4122(blob);
}

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> uuidFromText(const QString& text)
{
    const QUuid id = QUuid::fromString(text.trimmed());
    if (id.isNull() && text.trimmed() != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

QString timeToText(const QDateTime& t) { return t.toUTC().toString(kTimeFormat); }

std::optional<QDateTime> timeFromText(const QString& text)
{
    QDateTime t = QDateTime::fromString(text, kTimeFormat);
    if (!t.isValid())
        return std::nullopt;
    t.setTimeZone(QTimeZone::utc());
    return t;
}

} // namespace kelvara
