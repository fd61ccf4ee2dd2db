#pragma once

#include "core/llm/LanguageModel.h"
#include "core/store/AIProvider.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace kelvara {

class DatabaseQueue;

// Chooses the language-model back end from the stored settings, and cleans every model reply.
// Static operations only; stateless, callable from any thread.
class SummarizationService {
public:
    // The back end the settings row names, a new object at each call: LM Studio when its notes
    // engine is lm_studio, otherwise the on-device model. One read block on database; a failed read
    // throws (the caller then has no back end). Never null. Any thread except inside a database block.
    static std::shared_ptr<LanguageModel> configuredLanguageModel(DatabaseQueue& database);

    // A reply without its thinking blocks and end tokens, trimmed. Never fails.
    static QString stripThinkingBlocks(const QString& reply);
    // A reply with no reasoning left in it: thinking blocks go as above, a block the model opened
    // and never closed goes to the end, and a lone closing tag takes everything before it along.
    // Titles and dictation clean-ups are judged on this; never fails.
    static QString withoutReasoning(const QString& reply);
    // Reply cleaning followed by trimming, as every clean-up and title starts from.
    static QString cleanedReply(const QString& reply);

    // Where LM Studio is reached and with which model: the provider row's model name and address
    // when the row names LM Studio or its port 1234 on the loopback host, else the defaults.
    struct LMStudioEndpoint {
        QString modelName;
        QUrl baseURL;
        bool operator==(const LMStudioEndpoint&) const = default;
    };
    static LMStudioEndpoint lmStudioEndpoint(const std::optional<AIProvider>& provider);
    // http://localhost:1234/v1
    static QUrl defaultLMStudioBaseURL();
    // "local-model"
    static QString defaultLMStudioModelName();
};

} // namespace kelvara
