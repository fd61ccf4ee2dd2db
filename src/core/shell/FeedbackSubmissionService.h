#pragma once

#include "core/common/AppError.h"
#include "core/llm/LMStudioHTTPClient.h"

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace kelvara {

class Clock;
class HTTPSession;
class SupportService;

// What the feedback form sends: the message, an optional reply address and the context.
struct FeedbackPayload {
    QString whatWrong;
    std::optional<QString> email;
    std::map<QString, QString> meta;
    bool operator==(const FeedbackPayload&) const = default;
};

// A response outside 200–299; no user-facing text of its own (the form shows its failed state).
class FeedbackSubmissionError : public AppError {
public:
    static FeedbackSubmissionError badStatus(int code) { return FeedbackSubmissionError(code); }
    int statusCode() const { return code_; }
    QString description() const override { return QStringLiteral("badStatus(%1)").arg(code_); }
    bool operator==(const FeedbackSubmissionError& other) const { return code_ == other.code_; }

private:
    explicit FeedbackSubmissionError(int code) : code_(code) {}
    int code_;
};

// The network behind feedback: sends one request and returns the response, throwing transport
// errors. Blocking; worker threads only.
class FeedbackTransport {
public:
    virtual ~FeedbackTransport() = default;
    virtual HTTPResponse send(const HTTPRequest& request) = 0;
};

// The default transport: HTTPS only, the system's trusted certificates (or the given TLS settings),
// the request's time-out over the whole exchange, answers of at most 64 KiB.
class NetworkFeedbackTransport : public FeedbackTransport {
public:
    static NetworkFeedbackTransport& shared();
    explicit NetworkFeedbackTransport(Clock& clock, std::optional<QSslConfiguration> ssl = std::nullopt);
    ~NetworkFeedbackTransport() override;
    // Throws HTTPTransportError for a non-HTTPS address without sending anything.
    HTTPResponse send(const HTTPRequest& request) override;

    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

private:
    std::unique_ptr<HTTPSession> session_;
};

// Turns the feedback form into one JSON request to the feedback service.
namespace FeedbackSubmissionService {
constexpr double kTimeoutSeconds = 10;

// The service's address, from the build settings; empty when the base is not set.
QUrl endpoint();
// Feedback can be sent: the build names both the service and the support address.
bool isAvailable();

// Builds and sends the request; returns on success, throws FeedbackSubmissionError for a bad
// status and passes transport errors on. Blocking; worker threads only.
void submit(const QString& message, const QString& replyEmail, bool includeDiagnostics, FeedbackTransport& transport,
            const SupportService& support, const QUrl& endpoint);
FeedbackPayload makePayload(const QString& message, const QString& replyEmail, bool includeDiagnostics,
                            const SupportService& support, const std::optional<QString>& diagnostics,
                            const std::optional<QString>& logs);
HTTPRequest makeRequest(const FeedbackPayload& payload, const QUrl& endpoint);
// The payload as compact JSON with sorted keys.
QByteArray encode(const FeedbackPayload& payload);
// lines joined by "\n", cut to the last cap characters behind a truncation line; none for no lines.
std::optional<QString> boundedLogText(const QStringList& lines, int cap);
} // namespace FeedbackSubmissionService

} // namespace kelvara
