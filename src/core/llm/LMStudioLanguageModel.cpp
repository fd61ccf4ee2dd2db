/*
 * Implements the LanguageModel calls on an LM Studio server, each as one chat-completions POST
 * through the injected HTTP client. completeChat builds the request, checks the status and decodes
 * the reply; the public calls differ only in messages, temperature, token limit and how they treat
 * the reply. checkReachability sends a GET to the models endpoint and reduces every outcome to a
 * boolean.
 */
#include "core/llm/LMStudioLanguageModel.h"

#include "core/llm/LanguageModelError.h"
#include "core/llm/SummarizationService.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLMStudio, "com.kelvara.LMStudioLanguageModel")

namespace kelvara {

QUrl appendingPathComponent(const QUrl& base, const QString& component)
{
    QUrl url = base;
    QString path = base.path();
    // The slash is added only when missing, so "/v1" and "/v1/" both give "/v1/models", and an
    // empty path gives "/models".
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + component);
    return url;
}

QUrl chatCompletionsURL(const QUrl& base) { return appendingPathComponent(base, QStringLiteral("chat/completions")); }

QUrl modelsURL(const QUrl& base) { return appendingPathComponent(base, QStringLiteral("models")); }

LMStudioLanguageModel::LMStudioLanguageModel(QString modelName, QUrl baseURL, std::shared_ptr<LMStudioHTTPClient> httpClient)
    : modelName_(std::move(modelName)), baseURL_(std::move(baseURL)), httpClient_(std::move(httpClient))
{
}

LMStudioLanguageModel::ChatResult LMStudioLanguageModel::completeChat(const std::vector<ChatMessage>& messages,
                                                                      double temperature, int maxTokens)
{
    ChatRequest chat;
    chat.model = modelName_;
    chat.messages = messages;
    chat.temperature = temperature;
    chat.stream = false;
    chat.maxTokens = maxTokens;

    HTTPRequest request;
    request.url = chatCompletionsURL(baseURL_);
    request.method = "POST";
    request.timeoutSeconds = chatTimeoutSeconds;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = chat.encoded();

    const HTTPResponse response = httpClient_->data(request);
    // A response with no status code skips this check and goes straight to decoding; 200 through
    // 299 pass.
    if (response.statusCode && (*response.statusCode < 200 || *response.statusCode > 299))
        throw LanguageModelError::unavailable(QStringLiteral("LM Studio returned HTTP %1.").arg(*response.statusCode));

    const ChatResponse decoded = ChatResponse::decode(response.body);
    if (decoded.choices.empty())
        throw LanguageModelError::emptyResponse();
    // Only the first choice's content is used; totalTokens stays empty when the reply has no usage
    // or no total.
    ChatResult result{decoded.choices.front().message.content, std::nullopt};
    if (decoded.usage)
        result.totalTokens = decoded.usage->totalTokens;
    return result;
}

QString LMStudioLanguageModel::deriveTitle(const LanguageModelTitleRequest& request)
{
    const auto text = request.textToSend();
    if (!text)
        throw LanguageModelError::emptyResponse();
    // A low temperature and a 24-token limit keep the reply short; titleFromReply's result is then
    // checked for emptiness.
    const ChatResult result = completeChat(
        {{QStringLiteral("system"), QStringLiteral("Return only a concise, specific meeting title of 8 words or fewer.")},
         {QStringLiteral("user"), *text}},
        0.1, 24);
    const QString title = titleFromReply(result.content);
    if (title.isEmpty())
        throw LanguageModelError::emptyResponse();
    return title;
}

QString LMStudioLanguageModel::cleanupDictation(const LanguageModelDictationCleanupRequest& request)
{
    // At level off the text comes back unchanged and no request is sent.
    if (!request.shouldCallModel())
        return request.text;
    const ChatResult result = completeChat(
        {{QStringLiteral("system"), request.systemPrompt()}, {QStringLiteral("user"), request.userPrompt()}},
        request.temperature(), request.maximumResponseTokens());
    const QString cleaned = SummarizationService::cleanedReply(result.content);
    if (cleaned.isEmpty())
        throw LanguageModelError::emptyResponse();
    return cleaned;
}

void LMStudioLanguageModel::prewarmDictationCleanup(const LanguageModelDictationCleanupRequest& request)
{
    if (!request.shouldCallModel())
        return;
    try {
        // Sends the level's real system prompt with a fixed user message, temperature 0 and a
        // one-token limit; the reply is discarded.
        completeChat({{QStringLiteral("system"), request.systemPrompt()}, {QStringLiteral("user"), QStringLiteral("Reply with OK.")}},
                     0, 1);
    } catch (const std::exception& error) {
        // Failures derived from std::exception are logged at debug level; anything else is
        // swallowed without a log, so the call never throws.
        qCDebug(lcLMStudio).noquote() << "Warm-up failed, ignored:" << errorDescription(error);
    } catch (...) {
    }
}

bool LMStudioLanguageModel::checkReachability(double timeoutSeconds)
{
    HTTPRequest request;
    request.url = modelsURL(baseURL_);
    request.method = "GET";
    request.timeoutSeconds = timeoutSeconds;
    try {
        const HTTPResponse response = httpClient_->data(request);
        if (!response.statusCode)
            return true;
        // Statuses 200 through 499 count as reachable, so a 404 still does; a status below 200 or
        // from 500 up does not.
        return *response.statusCode >= 200 && *response.statusCode <= 499;
    } catch (...) {
        // Any thrown failure, the time-out included, means unreachable.
        return false;
    }
}

} // namespace kelvara
