#pragma once

#include "core/common/AppError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace kelvara {

// The OpenAI-style chat-completions messages LM Studio speaks.
struct ChatMessage {
    QString role; // "system" or "user"
    QString content;

    QJsonObject toJson() const;
    // Throws ChatDecodingError when a member is missing or of another type.
    static ChatMessage fromJson(const QJsonValue& value);
    bool operator==(const ChatMessage&) const = default;
};

struct ChatRequest {
    QString model;
    std::vector<ChatMessage> messages;
    double temperature = 0;
    bool stream = false;
    int maxTokens = 0;

    // {"model", "messages", "temperature", "stream", "max_tokens"}.
    QByteArray encoded() const;
    // Throws ChatDecodingError.
    static ChatRequest decode(const QByteArray& json);
};

// The reply; only the members read are kept, every other key is ignored.
struct ChatResponse {
    struct Choice {
        struct Message {
            QString content;
        };
        Message message;
    };
    struct Usage {
        std::optional<qint64> totalTokens;
    };
    std::vector<Choice> choices;
    std::optional<Usage> usage;

    // Throws ChatDecodingError: not JSON, "choices" missing or not an array, a choice without
    // message content, or a malformed "usage".
    static ChatResponse decode(const QByteArray& json);
};

// A reply body that does not have the expected form.
class ChatDecodingError : public AppError {
public:
    explicit ChatDecodingError(QString detail) : detail_(std::move(detail)) {}
    QString description() const override
    {
        return QStringLiteral("The data couldn't be read because it isn't in the correct format: ") + detail_;
    }
    const QString& detail() const { return detail_; }

private:
    QString detail_;
};

} // namespace kelvara
