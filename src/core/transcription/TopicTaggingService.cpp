/*
 * Tags keyword occurrences in a transcript. tag lower-cases the text, finds every non-overlapping
 * occurrence of each keyword, maps each UTF-16 offset to a grapheme-cluster index, and attaches
 * context cut from the original transcript around that index. Results are sorted by position, and
 * tagsToJSON serialises them as a compact JSON array. The shared instance is a function-local
 * static.
 */
#include "core/transcription/TopicTaggingService.h"

#include "core/transcription/TranscriptFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kelvara {

namespace {

// UTF-16 offsets where grapheme clusters start, plus the end.
std::vector<qsizetype> graphemeStarts(const QString& text)
{
    std::vector<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype pos = 0;
    // toNextBoundary returns -1 at the end, which stops the loop. The final push of the size lets
    // an offset at the text's end map to the cluster count.
    while (pos >= 0 && pos < text.size()) {
        starts.push_back(pos);
        pos = finder.toNextBoundary();
    }
    starts.push_back(text.size());
    return starts;
}

int graphemeCount(const QString& text) { return int(graphemeStarts(text).size()) - 1; }

} // namespace

TopicTaggingService& TopicTaggingService::shared()
{
    static TopicTaggingService service;
    return service;
}

std::vector<TopicTaggingService::TaggedResult> TopicTaggingService::tag(const QString& transcript,
                                                                        const QStringList& customKeywords) const
{
    const QStringList keywords = defaultKeywords_ + customKeywords;
    const QString lowered = transcript.toLower();
    const std::vector<qsizetype> starts = graphemeStarts(lowered);
    // lower_bound gives the index of the first cluster start not before the offset. With starts
    // {0,1,3,4}, offset 3 maps to 2.
    auto characterIndex = [&starts](qsizetype utf16) {
        return int(std::lower_bound(starts.begin(), starts.end(), utf16) - starts.begin());
    };

    std::vector<TaggedResult> results;
    for (const QString& keyword : keywords) {
        const QString needle = keyword.toLower();
        // An empty keyword would match at every offset, so it is skipped.
        if (needle.isEmpty())
            continue;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = lowered.indexOf(needle, from, Qt::CaseSensitive);
            if (at < 0)
                break;
            const int position = characterIndex(at);
            results.push_back(TaggedResult{keyword, surroundingSentence(transcript, position), position});
            from = at + needle.size();
        }
    }
    std::stable_sort(results.begin(), results.end(),
                     [](const TaggedResult& a, const TaggedResult& b) { return a.position < b.position; });
    return results;
}

std::optional<QString> TopicTaggingService::tagsToJSON(const std::vector<TaggedResult>& results)
{
    QJsonArray array;
    for (const auto& result : results) {
        QJsonObject object;
        object.insert(QStringLiteral("keyword"), result.keyword);
        object.insert(QStringLiteral("context"), result.context);
        object.insert(QStringLiteral("position"), result.position);
        array.append(object);
    }
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
    if (json.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(json);
}

QString TopicTaggingService::surroundingSentence(const QString& text, int position)
{
    const qsizetype length = text.size();
    // Lower-casing can lengthen a text, so a position may lie past its end: keep the window inside.
    const qsizetype end = std::min<qsizetype>(qsizetype(position) + 200, length);
    // With a 1000-unit text, position 50 gives the window [0, 250) and position 950 gives [830,
    // 1000). The outer min keeps start at or below end when position lies past the text.
    const qsizetype start = std::min<qsizetype>(std::max<qsizetype>(qsizetype(position) - 120, 0), end);
    const QString window = text.mid(start, end - start);

    QStringList pieces;
    QString piece;
    // Separators are dropped, and a window ending in one adds a final empty piece.
    for (QChar c : window) {
        if (c == QLatin1Char('.') || c == QLatin1Char('!') || c == QLatin1Char('?') || c == QLatin1Char('\n')) {
            pieces << piece;
            piece.clear();
        } else {
            piece += c;
        }
    }
    pieces << piece;
    for (const QString& candidate : pieces) {
        // Length is counted in grapheme clusters before trimming, so surrounding spaces count.
        // Short pieces such as "OK" or a fragment cut at the window's edge are passed over.
        if (graphemeCount(candidate) > 5)
            return trimSpacesAndTabs(candidate);
    }
    return trimSpacesAndTabs(window);
}

} // namespace kelvara
