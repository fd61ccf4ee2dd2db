#include "core/shell/FeedbackSubmissionService.h"

#include "core/common/Clock.h"
#include "core/library/JsonWriter.h"
#include "core/llm/HTTPSession.h"
#include "core/llm/HTTPTransportError.h"
#include "core/shell/BuildSettings.h"
#include "core/shell/SupportService.h"

namespace kelvara {

NetworkFeedbackTransport& NetworkFeedbackTransport::shared()
{
    // Never destroyed: its network thread must not be torn down during static destruction.
    static auto* transport = new NetworkFeedbackTransport(Clock::system());
    return *transport;
}

NetworkFeedbackTransport::NetworkFeedbackTransport(Clock& clock, std::optional<QSslConfiguration> ssl)
    : session_(std::make_unique<HTTPSession>(clock, kMaxAnswerBytes, std::move(ssl)))
{
}

NetworkFeedbackTransport::~NetworkFeedbackTransport() = default;

HTTPResponse NetworkFeedbackTransport::send(const HTTPRequest& request)
{
    // The message and the diagnostics never travel in the clear.
    if (request.url.scheme() != QStringLiteral("https"))
        throw HTTPTransportError(HTTPTransportError::Kind::other, QStringLiteral("Feedback is sent over HTTPS only"));
    return session_->data(request);
}

namespace FeedbackSubmissionService {

QUrl endpoint()
{
    const QString base = BuildSettings::feedbackBase();
    if (base.isEmpty())
        return {};
    QString text = base;
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + QStringLiteral("/api/feedback"));
}

bool isAvailable() { return !BuildSettings::feedbackBase().isEmpty() && !BuildSettings::supportEmail().isEmpty(); }

FeedbackPayload makePayload(const QString& message, const QString& replyEmail, bool includeDiagnostics,
                            const SupportService& support, const std::optional<QString>& diagnostics,
                            const std::optional<QString>& logs)
{
    FeedbackPayload payload;
    payload.whatWrong = message.trimmed();
    const QString email = replyEmail.trimmed();
    if (!email.isEmpty())
        payload.email = email;
    payload.meta[QStringLiteral("source")] = QStringLiteral("in-app-settings");
    payload.meta[QStringLiteral("app_version")] = support.appVersion();
    payload.meta[QStringLiteral("app_build")] = support.appBuild();
    payload.meta[QStringLiteral("macos")] = SupportService::osVersion();
    if (includeDiagnostics) {
        if (diagnostics)
            payload.meta[QStringLiteral("diagnostics")] = *diagnostics;
        if (logs && !logs->isEmpty())
            payload.meta[QStringLiteral("logs")] = *logs;
    }
    return payload;
}

QByteArray encode(const FeedbackPayload& payload)
{
    // Keys in sorted order: "email", "meta", "what_wrong"; std::map keeps meta sorted.
    QString out = QStringLiteral("{");
    if (payload.email)
        out += JsonWriter::quoted(QStringLiteral("email")) + QLatin1Char(':') + JsonWriter::quoted(*payload.email) + QLatin1Char(',');
    out += JsonWriter::quoted(QStringLiteral("meta")) + QStringLiteral(":{");
    bool first = true;
    for (const auto& [key, value] : payload.meta) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += JsonWriter::quoted(key) + QLatin1Char(':') + JsonWriter::quoted(value);
    }
    out += QStringLiteral("},") + JsonWriter::quoted(QStringLiteral("what_wrong")) + QLatin1Char(':')
        + JsonWriter::quoted(payload.whatWrong) + QLatin1Char('}');
    return out.toUtf8();
}

HTTPRequest makeRequest(const FeedbackPayload& payload, const QUrl& endpoint)
{
    HTTPRequest request;
    request.url = endpoint;
    request.method = "POST";
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    request.timeoutSeconds = kTimeoutSeconds;
    request.body = encode(payload);
    // Pressing Send again is the user's choice; the network layer never repeats it on its own.
    request.sendOnce = true;
    return request;
}

std::optional<QString> boundedLogText(const QStringList& lines, int cap)
{
    if (lines.isEmpty())
        return std::nullopt;
    const QString joined = lines.join(QLatin1Char('\n'));
    if (joined.size() <= cap)
        return joined;
    QString tail = joined.right(cap);
    // Half a character at the cut is dropped rather than sent broken.
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return QStringLiteral("[truncated — most recent entries kept]\n") + tail;
}

void submit(const QString& message, const QString& replyEmail, bool includeDiagnostics, FeedbackTransport& transport,
            const SupportService& support, const QUrl& endpoint)
{
    std::optional<QString> diagnostics;
    std::optional<QString> logs;
    if (includeDiagnostics) {
        diagnostics = support.diagnosticBlock();
        if (const auto lines = support.recentLogLines(1800, 500))
            logs = boundedLogText(*lines, 40000);
    }
    const HTTPRequest request = makeRequest(makePayload(message, replyEmail, includeDiagnostics, support, diagnostics, logs), endpoint);
    const HTTPResponse response = transport.send(request);
    if (response.statusCode && (*response.statusCode < 200 || *response.statusCode > 299))
        throw FeedbackSubmissionError::badStatus(*response.statusCode);
}

} // namespace FeedbackSubmissionService

} // namespace kelvara
