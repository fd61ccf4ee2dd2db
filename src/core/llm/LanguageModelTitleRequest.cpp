/*
 * Builds the text a title request sends and turns a model's reply into a short title. textToSend
 * prefers a summary with more than white space over the transcript. titleFromReply strips thinking
 * blocks and end tokens, trims quotes and blanks at both ends, then keeps at most eight
 * whitespace-separated words.
 */
#include "core/llm/LanguageModelTitleRequest.h"

#include "core/llm/SummarizationService.h"

#include <QStringList>

namespace kelvara {

namespace {
constexpr int kMaximumTitleWords = 8;

bool isTitleTrimCharacter(QChar c)
{
    return c == u'"' || c == u'\'' || c == u' ' || c == u'\n' || c == u'\t';
}
} // namespace

std::optional<QString> LanguageModelTitleRequest::textToSend() const
{
    QString text;
    if (summaryText && !summaryText->trimmed().isEmpty())
        text = summaryText->trimmed();
    else if (transcriptText)
        text = transcriptText->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString titleFromReply(const QString& reply)
{
    const QString cleaned = SummarizationService::stripThinkingBlocks(reply);
    qsizetype begin = 0;
    qsizetype end = cleaned.size();
    while (begin < end && isTitleTrimCharacter(cleaned.at(begin)))
        ++begin;
    while (end > begin && isTitleTrimCharacter(cleaned.at(end - 1)))
        --end;

    QStringList words;
    QString word;
    // Example: the reply "\"Budget  review for Q3\"\n" trims to Budget  review for Q3, which gives
    // four words joined by single spaces. Runs of white space collapse because an empty word is
    // never appended. The loop stops once eight words are listed, so the ninth is never read.
    for (qsizetype i = begin; i < end && words.size() < kMaximumTitleWords; ++i) {
        const QChar c = cleaned.at(i);
        if (c.isSpace()) {
            if (!word.isEmpty())
                words << std::exchange(word, QString());
        } else {
            word += c;
        }
    }
    if (!word.isEmpty() && words.size() < kMaximumTitleWords)
        words << word;
    return words.join(u' ');
}

} // namespace kelvara
