#pragma once

#include <QString>

namespace kelvara {

// Chooses the language-model back end from the stored settings, and cleans every model reply.
// Static operations only; stateless, callable from any thread.
class SummarizationService {
public:
    // A reply without its thinking blocks and end tokens, trimmed. Never fails.
    static QString stripThinkingBlocks(const QString& reply);
    // Reply cleaning followed by trimming, as every clean-up and title starts from.
    static QString cleanedReply(const QString& reply);
};

} // namespace kelvara
