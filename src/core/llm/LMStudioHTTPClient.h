#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <optional>

namespace kelvara {

// One HTTP request as the language-model code builds it.
struct HTTPRequest {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The whole exchange must end within this many seconds.
    double timeoutSeconds = 60;
    // Never sent a second time: the network layer otherwise repeats a request whose connection
    // dropped after the server read it (a feedback message would arrive several times).
    bool sendOnce = false;
};

// What came back: the body, and the status code when the response is an HTTP response.
struct HTTPResponse {
    std::optional<int> statusCode;
    QByteArray body;
};

// The narrow transport of the LM Studio back end (and of the local server probe).
class LMStudioHTTPClient {
public:
    virtual ~LMStudioHTTPClient() = default;

    // Sends request and returns the response, whatever its status. Blocks the calling worker thread
    // until the response is complete, the transfer fails or the request's time-out passes; throws
    // HTTPTransportError for every transport failure, the time-out included. Must accept concurrent
    // calls from several threads.
    virtual HTTPResponse data(const HTTPRequest& request) = 0;
};

} // namespace kelvara
