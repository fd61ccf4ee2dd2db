/*
 * Turns a meeting title into file names: cleanTitle replaces path, reserved and control characters
 * with "-", fitUtf8 cuts the result to a UTF-8 byte budget, and fileNameFromTitle wraps it in
 * prefix and suffix within maxNameBytes. exportedFileStem reserves room for the longest collision
 * suffix and the extension, so every name that candidateNames builds from that stem stays within
 * the limit.
 */
#include "core/library/ExportFileNaming.h"

#include "core/common/StoredValues.h"

namespace kelvara::ExportFileNaming {

namespace {

const QString kExtension = QStringLiteral(".md");

// The longest collision suffix: "-" and the 36-character identifier.
constexpr int kLongestSuffixBytes = 37;

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

QString cleanTitle(const QString& title)
{
    QString cleaned = title;
    // Replacing before trimming turns " a/ " into "a-"; controls are replaced after trimming, so a
    // leading tab is trimmed away but an inner one becomes "-".
    for (const QChar c : {u'/', u'\\', u':', u'*', u'?', u'"', u'<', u'>', u'|'})
        cleaned.replace(c, u'-');
    cleaned = cleaned.trimmed();
    QString out;
    out.reserve(cleaned.size());
    for (const QChar c : cleaned)
        out += isControl(c.unicode()) ? QChar(u'-') : c;
    return out;
}

// Counts each code point's UTF-8 width and stops at the first that does not fit, never splitting a
// surrogate pair: "aé€" with 3 bytes gives "aé" (1 + 2), since € would need 3 more.
QString fitUtf8(const QString& text, int maxBytes)
{
    if (maxBytes <= 0)
        return {};
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        int units = 1;
        int width;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            units = 2;
            width = 4;
        } else if (c.unicode() < 0x80) {
            width = 1;
        } else if (c.unicode() < 0x800) {
            width = 2;
        } else {
            width = 3; // lone surrogates are written as U+FFFD, three bytes
        }
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        i += units;
    }
    return text.left(i);
}

QString fileNameFromTitle(const QString& prefix, const QString& title, const QString& suffix, int reservedBytes)
{
    // For a stem, "yyyy-MM-dd-" takes 11 bytes and the reserve 37 + 3, leaving 204 bytes for the
    // title; a budget at or below zero yields an empty title.
    const int fixed = int(prefix.toUtf8().size() + suffix.toUtf8().size()) + reservedBytes;
    return prefix + fitUtf8(cleanTitle(title), maxNameBytes - fixed) + suffix;
}

QString exportedFileStem(const QString& title, const QDateTime& startedAt, const QTimeZone& zone)
{
    const QString date = startedAt.toTimeZone(zone).date().toString(QStringLiteral("yyyy-MM-dd"));
    return fileNameFromTitle(date + u'-', title, QString(), kLongestSuffixBytes + int(kExtension.size()));
}

QStringList candidateNames(const QString& stem, const QUuid& meetingId)
{
    QStringList names;
    names.reserve(100);
    names << stem + kExtension;
    for (int n = 2; n <= 99; ++n)
        names << stem + u'-' + QString::number(n) + kExtension;
    const QString idText = uuidText(meetingId);
    names << stem + u'-' + idText.left(8) + kExtension;
    names << stem + u'-' + idText + kExtension;
    return names;
}

QString safeFileName(const QString& title, const QString& suffix) { return fileNameFromTitle(QString(), title, suffix); }

} // namespace kelvara::ExportFileNaming
