/*
 * Splits a transcript's full text into display rows and gives some of them start times from the
 * stored segments. rows() parses each line, stripping a "Me: " or "Them: " prefix to set its
 * speaker kind, then anchorTimes() decides the times. Times are all or nothing: a transcript whose
 * lines and segments do not pair up one to one leaves every row without a time. label() formats a
 * millisecond time for display.
 */
#include "core/records/TranscriptTimeline.h"

#include <QStringList>

#include <algorithm>

namespace kelvara {

namespace {

// Only spaces and tabs: a line feed inside a segment's text must still tell it apart.
QStringView trimmedSpacesAndTabs(QStringView text)
{
    // Line feeds are left in place on purpose, so two texts that differ only by a line break still
    // compare unequal.
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

std::vector<TranscriptTimeline::Row> TranscriptTimeline::rows(const QString& fullText, const std::vector<Segment>& segments)
{
    // Splitting keeps empty lines, so an empty text still yields one plain row with empty text,
    // and ids stay equal to line indexes.
    const QStringList lines = fullText.split(u'\n');
    std::vector<Row> parsed;
    parsed.reserve(size_t(lines.size()));
    static const QString mePrefix = QStringLiteral("Me: ");
    static const QString themPrefix = QStringLiteral("Them: ");
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        Row row;
        row.id = int(i);
        if (line.startsWith(mePrefix)) {
            row.kind = Kind::me;
            row.text = line.mid(mePrefix.size());
        } else if (line.startsWith(themPrefix)) {
            row.kind = Kind::them;
            row.text = line.mid(themPrefix.size());
        } else {
            row.kind = Kind::plain;
            row.text = line;
        }
        parsed.push_back(std::move(row));
    }
    const auto times = anchorTimes(lines, parsed, segments);
    for (size_t i = 0; i < parsed.size(); ++i)
        parsed[i].startMs = times[i];
    return parsed;
}

std::vector<std::optional<qint64>> TranscriptTimeline::anchorTimes(const QStringList& lines, const std::vector<Row>& parsed,
                                                                   const std::vector<Segment>& segments)
{
    std::vector<std::optional<qint64>> times(parsed.size());
    // One segment per line is required; otherwise every row gets no time.
    if (segments.empty() || size_t(lines.size()) != segments.size())
        return times;

    std::vector<const Segment*> sorted;
    sorted.reserve(segments.size());
    for (const Segment& s : segments)
        sorted.push_back(&s);
    // A stable sort keeps segments with equal starts in their stored order, so line i is paired
    // with the i-th segment by start.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Segment* a, const Segment* b) { return a->start_ms < b->start_ms; });

    for (size_t i = 0; i < sorted.size(); ++i) {
        const QStringView segmentText = trimmedSpacesAndTabs(sorted[i]->text);
        // A line matches when either the whole line or its text without the prefix equals the
        // segment's text. A single mismatch drops all times.
        if (trimmedSpacesAndTabs(lines[qsizetype(i)]) != segmentText && trimmedSpacesAndTabs(parsed[i].text) != segmentText)
            return times;
    }

    // A negative start drops all times. So do several segments that all start at 0, which carry no
    // timing.
    bool allZero = true;
    for (const Segment* s : sorted) {
        if (s->start_ms < 0)
            return times;
        allZero = allZero && s->start_ms == 0;
    }
    if (sorted.size() > 1 && allZero)
        return times;

    qint64 lastAnchor = 0;
    for (size_t i = 0; i < parsed.size(); ++i) {
        const qint64 start = sorted[i]->start_ms;
        const bool speaker = parsed[i].kind != Kind::plain;
        // Speaker lines always show their time; plain lines only after a gap. Example: anchors at
        // 0 and plain lines at 30000 and 65000 give times 0, none, 65000.
        if (i == 0 || speaker || start - lastAnchor >= plainAnchorGapMs) {
            times[i] = start;
            lastAnchor = start;
        }
    }
    return times;
}

QString TranscriptTimeline::label(qint64 ms)
{
    const qint64 t = std::max<qint64>(ms, 0);
    const qint64 s = t / 1000;
    // The branch tests ms, not t, but negatives still print "0:00". Example: 3725000 gives
    // "1:02:05", and 65000 gives "1:05".
    if (ms < 3600000)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", t / 3600000, (s % 3600) / 60, s % 60);
}

QString toString(TranscriptTimeline::Kind kind)
{
    switch (kind) {
    case TranscriptTimeline::Kind::me: return QStringLiteral("me");
    case TranscriptTimeline::Kind::them: return QStringLiteral("them");
    case TranscriptTimeline::Kind::plain: return QStringLiteral("plain");
    }
    // Reached only for a value outside the enum.
    return QStringLiteral("plain");
}

} // namespace kelvara
