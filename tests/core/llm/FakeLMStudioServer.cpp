/*
 * Implements the fake HTTP server on a loopback port picked by the OS. Incoming bytes are buffered
 * per socket until the blank line and a Content-Length-sized body have arrived. The parsed request
 * is then logged under the mutex, and its socket is remembered at the same index. A reply comes
 * from the custom handler if one is set, otherwise from the built-in models and chat routes. A
 * handler that returns nothing leaves the socket open so that answer() can reply later by index.
 * Every written reply closes the connection.
 */
#include "FakeLMStudioServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kelvara::test {

FakeLMStudioServer::FakeLMStudioServer()
{
    // Port 0 lets the OS choose a free port. baseURL and port() read back the one actually bound.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &FakeLMStudioServer::onConnection);
}

QUrl FakeLMStudioServer::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(server_.serverPort()));
}

void FakeLMStudioServer::setHandler(Handler handler) { handler_ = std::move(handler); }

void FakeLMStudioServer::setChatContent(const QString& content) { chatContent_ = content; }

std::vector<FakeLMStudioServer::Request> FakeLMStudioServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

QByteArray FakeLMStudioServer::chatCompletion(const QString& content, bool withUsage)
{
    QJsonObject reply{
        {QStringLiteral("id"), QStringLiteral("chatcmpl-1")},
        {QStringLiteral("object"), QStringLiteral("chat.completion")},
        {QStringLiteral("created"), 1700000000},
        {QStringLiteral("model"), QStringLiteral("local-model")},
        {QStringLiteral("choices"),
         QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                {QStringLiteral("message"),
                                 QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                             {QStringLiteral("content"), content}}},
                                {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}},
    };
    if (withUsage)
        reply.insert(QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), 10},
                                                          {QStringLiteral("completion_tokens"), 5},
                                                          {QStringLiteral("total_tokens"), 15}});
    // Compact form puts the whole reply on one line.
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

void FakeLMStudioServer::onConnection()
{
    // Loops because a single signal may cover several queued connections.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        // A disconnected socket is deleted later. Its destruction removes its buffer entry, and
        // the QPointer in sockets_ becomes null, which answer() checks.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
    }
}

void FakeLMStudioServer::onData(QTcpSocket* socket)
{
    // operator[] makes an empty buffer on the first read. Data may arrive in pieces, so parsing
    // waits for the header terminator.
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    // Lines are split on '\n' and trimmed, which drops the trailing '\r'. Header lines without a
    // colon, or with one at position 0, are skipped.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or non-numeric Content-Length gives 0. For example, with headers ending at 100 and
    // length 20, the buffer must hold at least 124 bytes before the request is handled.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() - (headerEnd + 4) < length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    // Any bytes past the body are dropped as well. Each connection carries one request, since
    // every reply closes it.
    buffer.clear();

    {
        // requests() may be called from other threads, so the log is locked. sockets_ is touched
        // only on this object's thread.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    // Pushed in step with requests_, so answer(i) reaches the socket of request i.
    sockets_.push_back(socket);

    std::optional<Reply> reply;
    // A set handler replaces every route, the defaults included.
    if (handler_) {
        reply = handler_(request);
    } else if (request.method == "GET" && request.path == "/v1/models") {
        reply = Reply{200, R"({"data":[{"id":"local-model","object":"model","owned_by":"organization_owner"}],"object":"list"})"};
    } else if (request.method == "POST" && request.path == "/v1/chat/completions") {
        reply = Reply{200, chatCompletion(chatContent_)};
    } else {
        reply = Reply{404, R"({"error":"Unexpected endpoint or method."})"};
    }
    if (reply)
        write(socket, *reply);
}

void FakeLMStudioServer::answer(size_t index, const Reply& reply)
{
    // An index out of range, or a socket already destroyed, is ignored.
    if (index < sockets_.size() && sockets_[index])
        write(sockets_[index], reply);
}

void FakeLMStudioServer::write(QTcpSocket* socket, const Reply& reply)
{
    // raw skips HTTP framing entirely: the bytes are written as given and the connection is
    // closed.
    if (!reply.raw.isEmpty()) {
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
    }
    // The reason phrase is "Status" for every code. Extra headers are inserted verbatim, so each
    // needs its own "\r\n" to keep the header block well formed.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += reply.headers;
    out += "Connection: close\r\n\r\n";
    out += reply.body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace kelvara::test
