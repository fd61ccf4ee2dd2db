/*
 * Builds the small texts shared by every export format: durations in words, a long date without
 * the weekday, read in the caller's locale and time zone, UTC dates and times for front matter and
 * JSON, escaped YAML scalars, SRT timestamps and the Markdown footer. Each function is stateless
 * and works only on its arguments. longDate gets its pattern from longDatePattern. yamlQuoted lets
 * appendBackslashEscape handle the characters it knows and escapes the remaining control
 * characters itself.
 */
#include "core/library/ExportText.h"

#include "core/library/BackslashEscapes.h"

namespace kelvara {

ExportLocale ExportLocale::current()
{
    // A default QLocale is the process locale. The C locale is swapped for US English so
    // longDatePattern takes its fixed US pattern.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return {locale, QTimeZone::systemTimeZone()};
}

namespace ExportText {

QString durationText(std::optional<qint64> seconds)
{
    if (!seconds)
        return {};
    const qint64 d = *seconds;
    // Integer division truncates: 59 gives "59 seconds", 90 gives "1 minute", 150 gives 150/60 = 2
    // and "2 minutes".
    if (d < 60)
        return QStringLiteral("%1 seconds").arg(d);
    return QStringLiteral("%1 minute%2").arg(d / 60).arg(d >= 120 ? QStringLiteral("s") : QString());
}

QString longDatePattern(const QLocale& locale)
{
    static const QString usPattern = QStringLiteral("MMMM d, yyyy");
    // US English and C skip the pattern surgery and always get the fixed pattern.
    if (locale.language() == QLocale::C
        || (locale.language() == QLocale::English && locale.territory() == QLocale::UnitedStates))
        return usPattern;

    // Qt's long pattern names the weekday ("dddd, d. MMMM yyyy"); the long date style of other
    // platforms does not. Drop the weekday token and the separator that tied it to its neighbour.
    const QString pattern = locale.dateFormat(QLocale::LongFormat);
    QString out;
    bool inQuote = false;
    // Quoted literal text is copied untouched, so a 'd' inside quotes is never taken for a day
    // token.
    for (int i = 0; i < pattern.size();) {
        const QChar c = pattern.at(i);
        if (c == u'\'') {
            inQuote = !inQuote;
            out += c;
            ++i;
            continue;
        }
        if (!inQuote && c == u'd') {
            int run = 0;
            while (i + run < pattern.size() && pattern.at(i + run) == u'd')
                ++run;
            // A run of three or more 'd' is a weekday name, while one or two 'd' are the day
            // number and are kept. Example: "dddd, d. MMMM yyyy" has nothing before the weekday,
            // so ", " is skipped up to the next letter, leaving "d. MMMM yyyy".
            if (run >= 3) {
                i += run;
                if (out.isEmpty()) {
                    while (i < pattern.size() && !pattern.at(i).isLetter() && pattern.at(i) != u'\'')
                        ++i;
                } else {
                    // When the weekday follows other tokens, the spaces and commas that led into
                    // it are chopped from what was already written.
                    while (!out.isEmpty() && (out.back().isSpace() || out.back() == u','))
                        out.chop(1);
                }
                continue;
            }
            out += pattern.mid(i, run);
            i += run;
            continue;
        }
        out += c;
        ++i;
    }
    out = out.trimmed();
    // If removing the weekday also lost the day, month or year, the US pattern is used instead.
    if (!out.contains(u'd') || !out.contains(u'M') || !out.contains(u'y'))
        return usPattern;
    return out;
}

QString longDate(const QDateTime& time, const ExportLocale& where)
{
    // The instant is moved into the caller's time zone before its date is taken, so near midnight
    // this date can differ from the UTC date that frontMatterDate gives.
    return where.locale.toString(time.toTimeZone(where.timeZone).date(), longDatePattern(where.locale));
}

QString frontMatterDate(const QDateTime& time) { return time.toUTC().date().toString(QStringLiteral("yyyy-MM-dd")); }

QString yamlQuoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (appendBackslashEscape(c, out))
            continue;
        // Other C0 controls, DEL and C1 controls are not allowed raw inside a YAML scalar.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        // Line and paragraph separators break lines for YAML 1.1 readers; FFFE/FFFF are not
        // printable.
        else if (c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() >= 0xFFFE)
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper();
        else
            out += c;
    }
    return out;
}

QString jsonTime(const QDateTime& time) { return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")); }

QString srtTimestamp(qint64 ms)
{
    // Example: 3723456 ms gives hours 1, minutes (3723 % 3600) / 60 = 2, seconds 3723 % 60 = 3 and
    // millis 456, so "01:02:03,456".
    const qint64 hours = ms / 3600000;
    const qint64 minutes = ((ms / 1000) % 3600) / 60;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 millis = ms % 1000;
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", static_cast<long long>(hours),
                             static_cast<long long>(minutes), static_cast<long long>(seconds),
                             static_cast<long long>(millis));
}

QString markdownFooter()
{
    // Starts with a blank line and a horizontal rule, so it separates itself from whatever body it
    // is appended to.
    return QStringLiteral("\n\n---\n*Captured with [Kelvara](") + siteAddress
        + QStringLiteral(") — private, on-device notes*");
}

} // namespace ExportText

} // namespace kelvara
