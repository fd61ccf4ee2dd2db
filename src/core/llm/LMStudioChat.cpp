/*
 * Encodes chat requests to compact JSON and decodes requests and responses from it. Decoding goes
 * through the anonymous-namespace helpers, each of which checks one member's presence and type and
 * throws ChatDecodingError naming the key, so the first bad member stops decoding. Requests are
 * decoded strictly, with every member required; responses read only choices and the optional
 * usage.
 */
#include "core/llm/LMStudioChat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace kelvara {

namespace {

// Parse failures report Qt's error string; valid JSON whose top level is an array or a scalar
// fails too.
QJsonObject parseObject(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ChatDecodingError(QStringLiteral("not valid JSON (%1)").arg(parseError.errorString()));
    if (!document.isObject())
        throw ChatDecodingError(QStringLiteral("the top level is not an object"));
    return document.object();
}

// A missing key and an explicit null fail with different messages; any other type passes, for the
// typed helpers to check.
QJsonValue required(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        throw ChatDecodingError(QStringLiteral("no value for \"%1\"").arg(key));
    if (value.isNull())
        throw ChatDecodingError(QStringLiteral("\"%1\" is null").arg(key));
    return value;
}

QString requiredString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = required(object, key);
    if (!value.isString())
        throw ChatDecodingError(QStringLiteral("\"%1\" is not a string").arg(key));
    return value.toString();
}

QJsonObject requiredObject(const QJsonValue& value, const QString& what)
{
    if (!value.isObject())
        throw ChatDecodingError(QStringLiteral("%1 is not an object").arg(what));
    return value.toObject();
}

QJsonArray requiredArray(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = required(object, key);
    if (!value.isArray())
        throw ChatDecodingError(QStringLiteral("\"%1\" is not an array").arg(key));
    return value.toArray();
}

// Any JSON number passes, integral or not.
double requiredNumber(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = required(object, key);
    if (!value.isDouble())
        throw ChatDecodingError(QStringLiteral("\"%1\" is not a number").arg(key));
    return value.toDouble();
}

// A whole number within 64 bits; fractions and out-of-range values fail.
qint64 integerValue(const QJsonValue& value, const QString& key)
{
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        throw ChatDecodingError(QStringLiteral("\"%1\" is not an integer").arg(key));
    return qint64(number);
}

} // namespace

QJsonObject ChatMessage::toJson() const
{
    return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
}

// The value must be an object with string role and content; the role's text itself is not checked.
ChatMessage ChatMessage::fromJson(const QJsonValue& value)
{
    const QJsonObject object = requiredObject(value, QStringLiteral("a message"));
    return {requiredString(object, QStringLiteral("role")), requiredString(object, QStringLiteral("content"))};
}

QByteArray ChatRequest::encoded() const
{
    QJsonArray jsonMessages;
    for (const ChatMessage& message : messages)
        jsonMessages.append(message.toJson());
    const QJsonObject object{
        {QStringLiteral("model"), model},
        {QStringLiteral("messages"), jsonMessages},
        {QStringLiteral("temperature"), temperature},
        {QStringLiteral("stream"), stream},
        {QStringLiteral("max_tokens"), maxTokens},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ChatRequest ChatRequest::decode(const QByteArray& json)
{
    const QJsonObject object = parseObject(json);
    ChatRequest request;
    request.model = requiredString(object, QStringLiteral("model"));
    // Each element goes through ChatMessage::fromJson, so one malformed message fails the whole
    // decode.
    for (const QJsonValue& message : requiredArray(object, QStringLiteral("messages")))
        request.messages.push_back(ChatMessage::fromJson(message));
    request.temperature = requiredNumber(object, QStringLiteral("temperature"));
    const QJsonValue stream = required(object, QStringLiteral("stream"));
    if (!stream.isBool())
        throw ChatDecodingError(QStringLiteral("\"stream\" is not a boolean"));
    request.stream = stream.toBool();
    // max_tokens is checked twice: first as a 64-bit whole number, then against int's range, so
    // 3000000000 fails here as out of range while 12.5 fails earlier as not an integer.
    const qint64 maxTokens = integerValue(required(object, QStringLiteral("max_tokens")), QStringLiteral("max_tokens"));
    if (maxTokens < std::numeric_limits<int>::min() || maxTokens > std::numeric_limits<int>::max())
        throw ChatDecodingError(QStringLiteral("\"max_tokens\" is out of range"));
    request.maxTokens = int(maxTokens);
    return request;
}

ChatResponse ChatResponse::decode(const QByteArray& json)
{
    const QJsonObject object = parseObject(json);
    ChatResponse response;
    // An empty choices array decodes without error; callers decide what no choices means.
    for (const QJsonValue& choiceValue : requiredArray(object, QStringLiteral("choices"))) {
        const QJsonObject choice = requiredObject(choiceValue, QStringLiteral("a choice"));
        const QJsonObject message = requiredObject(required(choice, QStringLiteral("message")), QStringLiteral("\"message\""));
        response.choices.push_back({{requiredString(message, QStringLiteral("content"))}});
    }
    // usage may be missing or null, which leaves usage empty; when present it must be an object,
    // and its total_tokens may itself be missing or null.
    const QJsonValue usage = object.value(QStringLiteral("usage"));
    if (!usage.isUndefined() && !usage.isNull()) {
        const QJsonObject usageObject = requiredObject(usage, QStringLiteral("\"usage\""));
        Usage decoded;
        const QJsonValue total = usageObject.value(QStringLiteral("total_tokens"));
        if (!total.isUndefined() && !total.isNull())
            decoded.totalTokens = integerValue(total, QStringLiteral("total_tokens"));
        response.usage = decoded;
    }
    return response;
}

} // namespace kelvara
