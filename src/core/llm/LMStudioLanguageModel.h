#pragma once

#include "core/llm/LMStudioChat.h"
#include "core/llm/LMStudioHTTPClient.h"
#include "core/llm/LanguageModel.h"

#include <QUrl>

#include <memory>

namespace kelvara {

// The back end on a local LM Studio server's chat-completions interface. Immutable; requests may
// overlap. Every request blocks its worker thread for at most its time-out (see LanguageModel and
// LMStudioHTTPClient). Errors: `unavailable` for an HTTP status outside 2xx, `emptyResponse` for no
// choices or an empty cleaned reply; transport (HTTPTransportError) and decoding (ChatDecodingError)
// failures reach the caller as they are.
class LMStudioLanguageModel : public LanguageModel {
public:
    // Each chat call's time-out, in seconds.
    static constexpr double chatTimeoutSeconds = 30.0;

    LMStudioLanguageModel(QString modelName, QUrl baseURL, std::shared_ptr<LMStudioHTTPClient> httpClient);

    QString providerName() const override { return QStringLiteral("LM Studio"); }
    QString modelName() const override { return modelName_; }
    const QUrl& baseURL() const { return baseURL_; }

    // Fails with emptyResponse before any request when there is nothing to send.
    QString deriveTitle(const LanguageModelTitleRequest& request) override;
    using LanguageModel::cleanupDictation;
    QString cleanupDictation(const LanguageModelDictationCleanupRequest& request) override;
    // A one-token chat with the level's instructions; its reply and any failure are ignored.
    void prewarmDictationCleanup(const LanguageModelDictationCleanupRequest& request) override;

    // True when the server answers GET <base>/models within timeoutSeconds with a status below 500
    // (or with a response that is not HTTP). Blocking, worker threads only; never throws.
    bool checkReachability(double timeoutSeconds);

private:
    struct ChatResult {
        QString content;
        std::optional<qint64> totalTokens;
    };
    ChatResult completeChat(const std::vector<ChatMessage>& messages, double temperature, int maxTokens);

    QString modelName_;
    QUrl baseURL_;
    std::shared_ptr<LMStudioHTTPClient> httpClient_;
};

// base with one path component added after its last segment, keeping the segments already there
// ("http://h:1234/v1" + "models" → "http://h:1234/v1/models"), unlike QUrl::resolved.
QUrl appendingPathComponent(const QUrl& base, const QString& component);
QUrl chatCompletionsURL(const QUrl& base);
QUrl modelsURL(const QUrl& base);

} // namespace kelvara
