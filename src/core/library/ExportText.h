#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kelvara {

// Where the dates of an export are read: the user's locale and time zone. Tests pin both.
struct ExportLocale {
    QLocale locale;
    QTimeZone timeZone;

    // The process's locale (the C locale counts as US English) and the system time zone.
    static ExportLocale current();
};

// The small texts every export format shares. Pure functions, any thread.
namespace ExportText {

// The product's site: the Markdown footers link to the address; the SRT closing cue and the JSON
// record name the host.
inline const QString siteAddress = QStringLiteral("https://kelvara.app");
inline const QString siteHost = QStringLiteral("kelvara.app");

// "N seconds" below a minute (also 0, 1 and negatives), else whole minutes: "1 minute" up to 119 s,
// "N minutes" from 120 s; empty when there is no duration.
QString durationText(std::optional<qint64> seconds);
// The locale's long date without the weekday, in its time zone ("March 5, 2026" in US English).
QString longDate(const QDateTime& time, const ExportLocale& where);
// The date pattern behind longDate: the locale's long pattern with the weekday taken out.
QString longDatePattern(const QLocale& locale);
// "yyyy-MM-dd" of the UTC date.
QString frontMatterDate(const QDateTime& time);
// text as the inside of a double-quoted YAML scalar: quotes, backslashes and control characters
// escaped, so every title and folder name reads back as written.
QString yamlQuoted(const QString& text);
// "yyyy-MM-ddTHH:mm:ssZ" in UTC, no fraction.
QString jsonTime(const QDateTime& time);
// "HH:MM:SS,mmm"; hours are not capped.
QString srtTimestamp(qint64 ms);
// The footer appended to the body of every Markdown export.
QString markdownFooter();

} // namespace ExportText

} // namespace kelvara
