#pragma once

#include "core/llm/LMStudioHTTPClient.h"

#include <QSslConfiguration>

#include <memory>
#include <optional>

namespace kelvara {

class Clock;

// The process's HTTP transport over QtNetwork. One network thread of its own runs every transfer,
// so no request ever needs the main thread's event loop; each caller waits on its own request
// through the injected Clock, which bounds every wait by the request's time-out.
class HTTPSession : public LMStudioHTTPClient {
public:
    // The shared session on the real clock; lives until the process ends.
    static HTTPSession& shared();
    // A shared_ptr view of shared() for holders that keep a client (never deletes it).
    static std::shared_ptr<LMStudioHTTPClient> sharedClient();

    // Responses larger than maxBodyBytes fail with responseTooLarge. ssl replaces the system's TLS
    // settings (the trusted certificates) for every request.
    explicit HTTPSession(Clock& clock, qint64 maxBodyBytes = 16 * 1024 * 1024,
                         std::optional<QSslConfiguration> ssl = std::nullopt);
    // Stops the network thread; transfers still running are dropped (their callers time out).
    ~HTTPSession() override;

    HTTPSession(const HTTPSession&) = delete;
    HTTPSession& operator=(const HTTPSession&) = delete;

    // Blocking; worker threads only: on the main thread it throws std::logic_error without sending.
    // The time-out covers the whole exchange and runs on the Clock; at the time-out the transfer is
    // aborted and HTTPTransportError(timedOut) thrown. Redirects are followed; no proxy, no cache.
    HTTPResponse data(const HTTPRequest& request) override;

private:
    class NetworkThread;
    struct Pending;

    Clock& clock_;
    qint64 maxBodyBytes_;
    std::optional<QSslConfiguration> ssl_;
    std::unique_ptr<NetworkThread> thread_;
};

} // namespace kelvara
