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
    // Date and time are parsed apart and joined in UTC: a parse in local time would refuse (or move)
    // a wall time that falls in the local zone's daylight-saving gap.
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0)
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(space), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(space + 1), QStringLiteral("HH:mm:ss.zzz"));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

} // namespace kelvara
