/*
 * Picks the language-model back end from the stored settings and cleans model replies.
 * configuredLanguageModel reads the settings row and an active provider in one database block. It
 * builds an LM Studio model, addressed through lmStudioEndpoint, or otherwise the on-device model.
 * All reply cleaning starts from stripThinkingBlocks, which removes complete think blocks and end
 * tokens. withoutReasoning also drops an unclosed block and everything before a lone closing tag.
 */
#include "core/llm/SummarizationService.h"

#include "core/llm/FoundationModelsLanguageModel.h"
#include "core/llm/HTTPSession.h"
#include "core/llm/LMStudioLanguageModel.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseQueue.h"
#include "platform/llm/SystemLanguageModel.h"

namespace kelvara {

std::shared_ptr<LanguageModel> SummarizationService::configuredLanguageModel(DatabaseQueue& database)
{
    // Both rows come back as a pair from the read block, so the model is built after the block has
    // returned.
    const auto [setting, provider] = database.read([](SQLite::Database& db) {
        const AppSetting setting = AppSetting::load(db);
        // Any active row: the table has no order that would make one preferable.
        const std::optional<AIProvider> provider = AIProvider::fetchFirst(db, "WHERE is_active = ?", true);
        return std::pair{setting, provider};
    });
    // Every other notes engine falls through to the on-device model.
    if (setting.notesEngine == NotesEngine::lmStudio) {
        const LMStudioEndpoint endpoint = lmStudioEndpoint(provider);
        return std::make_shared<LMStudioLanguageModel>(endpoint.modelName, endpoint.baseURL, HTTPSession::sharedClient());
    }
    return std::make_shared<FoundationModelsLanguageModel>(SystemLanguageModel::make(
        SystemLanguageModel::UseCase::general, SystemLanguageModel::Guardrails::permissiveContentTransformations));
}

QUrl SummarizationService::defaultLMStudioBaseURL() { return QUrl(QStringLiteral("http://localhost:1234/v1")); }

QString SummarizationService::defaultLMStudioModelName() { return QStringLiteral("local-model"); }

SummarizationService::LMStudioEndpoint SummarizationService::lmStudioEndpoint(const std::optional<AIProvider>& provider)
{
    const LMStudioEndpoint defaults{defaultLMStudioModelName(), defaultLMStudioBaseURL()};
    if (!provider)
        return defaults;
    // Lower-casing makes the name test ignore case: "LM Studio" and "lm studio" both match.
    const QString name = provider->name.toLower();
    const std::optional<QString> baseURL =
        provider->base_url ? std::optional<QString>(provider->base_url->trimmed()) : std::nullopt;
    // Plain substring tests: a port such as 12345 matches too.
    const bool named = name.contains(QStringLiteral("lm studio"));
    const bool onDefaultPort = baseURL
        && (baseURL->contains(QStringLiteral("localhost:1234")) || baseURL->contains(QStringLiteral("127.0.0.1:1234")));
    if (!named && !onDefaultPort)
        return defaults;
    QUrl url;
    if (baseURL && !baseURL->isEmpty())
        url = QUrl(*baseURL, QUrl::StrictMode);
    // The model name is used as stored; only the address has a fallback.
    return {provider->model_name, url.isValid() ? url : defaultLMStudioBaseURL()};
}

QString SummarizationService::stripThinkingBlocks(const QString& reply)
{
    static const QString open = QStringLiteral("<think>");
    static const QString close = QStringLiteral("</think>");
    QString text = reply;
    for (;;) {
        const qsizetype start = text.indexOf(open);
        if (start < 0)
            break;
        // Example: in "a<think>x</think>b", start is 1 and end is 9. The removal of 9+8-1 = 16
        // characters from index 1 leaves "ab".
        const qsizetype end = text.indexOf(close, start + open.size());
        // An unclosed block stays as it is, with everything after it.
        if (end < 0)
            break;
        // Each pass searches again from the start, so every complete block goes, including several
        // in a row.
        text.remove(start, end + close.size() - start);
    }
    // Each end token is removed at every place it occurs, not only at the end of the reply.
    for (const char* token : {"<|im_end|>", "<|endoftext|>", "<|end|>", "[BLANK_AUDIO]"})
        text.remove(QString::fromLatin1(token));
    return text.trimmed();
}

QString SummarizationService::withoutReasoning(const QString& reply)
{
    QString text = stripThinkingBlocks(reply);
    // Any "<think>" still present after stripping has no closing tag, so it and everything after
    // it are cut.
    if (const qsizetype open = text.indexOf(QStringLiteral("<think>")); open >= 0)
        text.truncate(open);
    // Templates that open the block themselves leave only its end in the reply.
    if (const qsizetype close = text.lastIndexOf(QStringLiteral("</think>")); close >= 0)
        text.remove(0, close + 8);
    return text.trimmed();
}

QString SummarizationService::cleanedReply(const QString& reply)
{
    return stripThinkingBlocks(reply).trimmed();
}

} // namespace kelvara
