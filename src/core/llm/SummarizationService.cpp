#include "core/llm/SummarizationService.h"

namespace kelvara {

QString SummarizationService::stripThinkingBlocks(const QString& reply)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    QString text = reply;
    for (;;) {
        const qsizetype start = text.indexOf(open);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(close, start + open.size());
        // An unclosed block stays as it is, with everything after it.
        if (end < 0)
            break;
        text.remove(start, end + close.size() - start);
    }
    for (const char* token : {"<|im_end|>", "<|endoftext|>", "<|end|>", "[BLANK_AUDIO]"})
        text.remove(QString::fromLatin1(token));
    return text.trimmed();
}

QString SummarizationService::cleanedReply(const QString& reply)
{
    return stripThinkingBlocks(reply).trimmed();
}

} // namespace kelvara
