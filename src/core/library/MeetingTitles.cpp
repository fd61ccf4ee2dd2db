#include "core/library/MeetingTitles.h"

#include <QStringList>

namespace kelvara::MeetingTitles {

bool isPlaceholder(const QString& title)
{
    static const QString prefixes[] = {
        QStringLiteral("Mon"),
        QStringLiteral("Tue"),
        QStringLiteral("Wed"),
        QStringLiteral("Thu"),
        QStringLiteral("Fri"),
        QStringLiteral("Sat"),
        QStringLiteral("Sun"),
        QStringLiteral("Meeting "),
        QStringLiteral("Notes \u2014"),
        QStringLiteral("Notes \u2500"),
    };
    if (title.isEmpty())
        return false;
    for (const QString& prefix : prefixes) {
        if (title.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

QString firstWords(const QString& text, int limit)
{
    const QStringList pieces = text.split(QChar(u' '), Qt::SkipEmptyParts);
    return pieces.mid(0, limit).join(QChar(u' '));
}

QString fallbackTitle(const std::optional<QString>& transcriptText, const std::optional<QString>& summaryText)
{
    if (summaryText && !summaryText->isEmpty()) {
        const QString words = firstWords(*summaryText);
        if (!words.isEmpty())
            return words;
    }
    if (transcriptText && !transcriptText->isEmpty())
        return firstWords(*transcriptText);
    return {};
}

QString cleanedModelTitle(const QString& title)
{
    QString cleaned = title;
    for (QChar& c : cleaned) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'\v' || c == u'\f' || c == QChar(0x2028) ||
            c == QChar(0x2029) || c == QChar(0x85))
            c = u' ';
    }
    return cleaned.trimmed();
}

} // namespace kelvara::MeetingTitles
