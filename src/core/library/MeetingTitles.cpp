/*
 * Normalises meeting titles: it tells placeholder titles apart, builds a fallback title from the
 * first words of a summary or a transcript, and makes a typed or model-made title fit to store.
 * Both cleaning functions use breaksLikeSpace, so tabs, line breaks, U+2028 and U+2029 count as
 * white space in each. Only cleanedModelTitle collapses runs of white space and caps the length.
 */
#include "core/library/MeetingTitles.h"

#include "core/llm/SummarizationService.h"
#include "core/transcription/TranscriptFormat.h"

#include <QStringList>

#include <algorithm>

namespace kelvara::MeetingTitles {

// A plain prefix test, so any title that starts with these characters counts. "Meeting " needs its
// trailing space, so "Meetings" does not match, and an empty title is never a placeholder.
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

// With a limit of 3, "  Budget\n review  for Q3" gives "Budget review for"; text with no words
// gives an empty string.
QString firstWords(const QString& text, int limit)
{
    // Any white space separates words: a line break kept inside a title breaks every heading and
    // front-matter line it is written into.
    return text.simplified().split(QChar(u' '), Qt::SkipEmptyParts).mid(0, limit).join(QChar(u' '));
}

QString fallbackTitle(const std::optional<QString>& transcriptText, const std::optional<QString>& summaryText)
{
    // A summary of only white space yields no words, so the transcript is tried rather than
    // returning an empty title.
    if (summaryText && !summaryText->isEmpty()) {
        const QString words = firstWords(*summaryText);
        if (!words.isEmpty())
            return words;
    }
    // The speaker labels are the transcript's layout, not something anyone said.
    if (transcriptText && !transcriptText->isEmpty())
        return firstWords(spokenText(*transcriptText));
    return {};
}

namespace {

// U+2028 and U+2029 are tested by value beside isSpace, so both title functions treat these
// separators like a line feed.
bool breaksLikeSpace(QChar c) { return c.isSpace() || c == QChar(0x2028) || c == QChar(0x2029); }

} // namespace

QString printableTitle(const QString& title)
{
    QString printable;
    printable.reserve(title.size());
    for (const QChar c : title) {
        // Only control-category white space (tab, line feed) and the two separators become a
        // space. An ordinary or no-break space is kept as typed, so spacing is unchanged.
        if (breaksLikeSpace(c))
            printable += c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029) ? QChar(u' ') : c;
        else if (c.category() != QChar::Other_Control)
            printable += c;
    }
    return printable;
}

QString cleanedModelTitle(const QString& title)
{
    const QString text = SummarizationService::withoutReasoning(title);

    QString cleaned;
    cleaned.reserve(std::min<qsizetype>(text.size(), kMaximumTitleLength + 1));
    bool pendingSpace = false;
    for (const QChar c : text) {
        if (breaksLikeSpace(c)) {
            // A space is remembered only once something is already kept, and it is written only
            // before the next kept character. So leading and trailing white space vanish and each
            // run becomes one space.
            pendingSpace = !cleaned.isEmpty();
            continue;
        }
        if (c.category() == QChar::Other_Control)
            continue;
        if (pendingSpace)
            cleaned += u' ';
        pendingSpace = false;
        cleaned += c;
        // Copying stops at 201 units: one past the limit shows that a cut is needed and leaves
        // index 200 to search for a space.
        if (cleaned.size() > kMaximumTitleLength)
            break;
    }
    if (cleaned.size() > kMaximumTitleLength) {
        // Cut at the last space at or before index 200, or hard at 200 if there is none. A low
        // surrogate at the cut drops its high half too, so no pair is split. Example: a 201-unit
        // title whose last space is at index 150 keeps 150 units.
        const qsizetype space = cleaned.lastIndexOf(u' ', kMaximumTitleLength);
        qsizetype cut = space > 0 ? space : kMaximumTitleLength;
        if (cut < cleaned.size() && cleaned.at(cut).isLowSurrogate())
            --cut;
        cleaned.truncate(cut);
    }
    return cleaned;
}

} // namespace kelvara::MeetingTitles
