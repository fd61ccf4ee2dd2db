/*
 * Blocking HTTP client. data() queues each request onto one dedicated network thread that owns a
 * QNetworkAccessManager. The caller then waits on a shared Pending record until the reply finishes
 * or the deadline passes. The network thread fills Pending's buffer, enforces the body-size cap,
 * and sorts Qt reply errors into HTTPTransportErrors or responses with a status. Pending is held
 * by shared_ptr, so the caller and the queued work can each outlive the other. A timeout marks it
 * done and queues an abort.
 */
#include "core/llm/HTTPSession.h"

#include "core/common/Clock.h"
#include "core/common/MainThread.h"
#include "core/llm/HTTPTransportError.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcHTTPSession, "com.kelvara.HTTPSession")

namespace kelvara {

class HTTPSession::NetworkThread : public QThread {
public:
    // start() then ready_.acquire() blocks until run() has created the manager, so manager() is
    // never null once construction returns.
    NetworkThread()
    {
        setObjectName(QStringLiteral("com.kelvara.http"));
        start();
        ready_.acquire();
    }
    ~NetworkThread() override
    {
        // quit ends exec() and wait joins the thread, so the manager and its replies are gone
        // before this object is.
        quit();
        wait();
    }
    // Lives on this thread; work reaches it through queued calls.
    QNetworkAccessManager* manager() const { return manager_; }

protected:
    void run() override
    {
        // Created inside run(), so the manager belongs to the network thread. NoProxy sends every
        // request directly, whatever the system proxy settings say.
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        manager_ = &manager;
        ready_.release();
        exec();
        // The manager and its replies are destroyed here, on the thread they belong to.
    }

private:
    QSemaphore ready_;
    QNetworkAccessManager* manager_ = nullptr;
};

// One request's shared state between its caller and the network thread.
struct HTTPSession::Pending {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    HTTPResponse response;
    std::optional<HTTPTransportError> error;
    // Network thread only.
    QPointer<QNetworkReply> reply;
    QByteArray buffer;
    bool tooLarge = false;

    // Only the first call takes effect. A finish arriving after the caller timed out, which had
    // already set done, is dropped. Waiters are notified after the lock is released.
    void finish(HTTPResponse result, std::optional<HTTPTransportError> failure)
    {
        {
            std::lock_guard lock(mutex);
            if (done)
                return;
            done = true;
            response = std::move(result);
            error = std::move(failure);
        }
        cv.notify_all();
    }
};

namespace {

// A body that can be read once only. The network layer resends a request over a fresh connection
// when the old one closed before an answer; with a body it cannot rewind, it fails instead.
class ReadOnceBody : public QIODevice {
public:
    // Opened at construction, so the network layer can read it at once.
    explicit ReadOnceBody(QByteArray data) : data_(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    // The unread rest of data_ plus whatever QIODevice itself still buffers.
    qint64 bytesAvailable() const override { return data_.size() - offset_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        // Copies at most what is left; returns 0 once offset_ reaches the end, which the device
        // reads as end of data.
        const qint64 n = std::min(max, qint64(data_.size()) - offset_);
        std::memcpy(out, data_.constData() + offset_, size_t(n));
        offset_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 offset_ = 0;
};

HTTPTransportError transportError(QNetworkReply::NetworkError code, const QString& text)
{
    using K = HTTPTransportError::Kind;
    switch (code) {
    // RemoteHostClosedError and ContentReSendError both count as a lost connection.
    // ContentReSendError is what a ReadOnceBody produces when the layer needs to resend.
    case QNetworkReply::ConnectionRefusedError: return HTTPTransportError(K::cannotConnectToHost, text);
    case QNetworkReply::HostNotFoundError: return HTTPTransportError(K::cannotFindHost, text);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: return HTTPTransportError(K::networkConnectionLost, text);
    case QNetworkReply::TimeoutError: return HTTPTransportError(K::timedOut, text);
    default: return HTTPTransportError(K::other, text);
    }
}

// HTTP error statuses arrive as reply errors from 201 up; they are responses like any other.
bool isResponseLevelError(QNetworkReply::NetworkError code)
{
    // Example: ContentNotFoundError (203) counts as response-level, so a 404 comes back as a
    // response with status 404. Connection-level codes sit below 200 and become transport errors.
    return code == QNetworkReply::NoError || int(code) > 200;
}

} // namespace

HTTPSession& HTTPSession::shared()
{
    // Never destroyed: the network thread must not be torn down during static destruction.
    static auto* session = new HTTPSession(Clock::system());
    return *session;
}

std::shared_ptr<LMStudioHTTPClient> HTTPSession::sharedClient()
{
    // The shared_ptr owns nothing: its deleter does nothing, and the session it points to is never
    // destroyed.
    return std::shared_ptr<LMStudioHTTPClient>(&shared(), [](LMStudioHTTPClient*) {});
}

// Constructing NetworkThread blocks until its manager exists, so data() can use it straight away.
HTTPSession::HTTPSession(Clock& clock, qint64 maxBodyBytes, std::optional<QSslConfiguration> ssl)
    : clock_(clock), maxBodyBytes_(maxBodyBytes), ssl_(std::move(ssl)), thread_(std::make_unique<NetworkThread>())
{
}

// Defined here, where NetworkThread is a complete type, so unique_ptr can destroy it; that
// destruction joins the thread.
HTTPSession::~HTTPSession() = default;

HTTPResponse HTTPSession::data(const HTTPRequest& request)
{
    // The wait below would freeze the event loop, so the main thread gets a logic_error instead.
    if (isMainThread())
        throw std::logic_error("HTTPSession::data blocks and must not be called on the main thread");

    auto pending = std::make_shared<Pending>();
    // Negative timeouts clamp to 0 and the rest round up to whole milliseconds: 1.2345 s becomes
    // ceil(1234.5) = 1235 ms.
    const qint64 timeoutMs = qint64(std::ceil(std::max(0.0, request.timeoutSeconds) * 1000.0));
    // The deadline is taken before queuing, so time spent waiting for the network thread to pick
    // the request up counts against it.
    const qint64 deadline = clock_.elapsedMs() + timeoutMs;
    QNetworkAccessManager* manager = thread_->manager();
    const qint64 maxBytes = maxBodyBytes_;
    const std::optional<QSslConfiguration> ssl = ssl_;

    // The lambda captures copies and the shared Pending, never this, and runs on the network
    // thread.
    QMetaObject::invokeMethod(manager, [manager, request, pending, maxBytes, ssl] {
        {
            std::lock_guard lock(pending->mutex);
            // If the caller timed out before this ran, done is already set and nothing is sent.
            if (pending->done)
                return; // timed out before it could start
        }
        QNetworkRequest networkRequest(request.url);
        networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // A redirect would carry the request, transcript and all, to whatever host it names.
        networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : request.headers)
            networkRequest.setRawHeader(name, value);
        if (ssl)
            networkRequest.setSslConfiguration(*ssl);

        QNetworkReply* reply = nullptr;
        // A send-once non-GET body goes as a ReadOnceBody with an explicit Content-Length and
        // upload buffering off. A needed resend then fails with ContentReSendError instead of
        // sending the body twice. Parenting the body to the reply frees it with the reply.
        if (request.sendOnce && request.method != "GET") {
            auto* body = new ReadOnceBody(request.body);
            networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
            networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            reply = manager->sendCustomRequest(networkRequest, request.method, body);
            body->setParent(reply);
        } else if (request.method == "GET")
            reply = manager->get(networkRequest);
        else if (request.method == "POST")
            reply = manager->post(networkRequest, request.body);
        else
            reply = manager->sendCustomRequest(networkRequest, request.method, request.body);
        // The QPointer clears itself when the reply is deleted, so a later timeout abort finds
        // nothing to touch.
        pending->reply = reply;

        // The body accumulates in Pending as it arrives. The first time it passes maxBytes the
        // reply is aborted; tooLarge stops any repeat abort.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, pending, maxBytes] {
            pending->buffer += reply->readAll();
            if (pending->buffer.size() > maxBytes && !pending->tooLarge) {
                pending->tooLarge = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, pending] {
            // deleteLater comes first, so every return path below still frees the reply.
            reply->deleteLater();
            // tooLarge is tested before the error code, because the abort leaves an
            // OperationCanceledError that would otherwise be reported as a plain transport
            // failure.
            if (pending->tooLarge) {
                pending->finish({}, HTTPTransportError(HTTPTransportError::Kind::responseTooLarge));
                return;
            }
            if (reply->isOpen()) // an aborted reply is closed
                pending->buffer += reply->readAll();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const auto code = reply->error();
            // A transport error results when the code is not response-level, or when an error code
            // above 200 arrives with no HTTP status at all.
            if (!isResponseLevelError(code) || (code != QNetworkReply::NoError && !status.isValid())) {
                pending->finish({}, transportError(code, reply->errorString()));
                return;
            }
            HTTPResponse response;
            // Without a status, which here means NoError with none, statusCode keeps its default.
            if (status.isValid())
                response.statusCode = status.toInt();
            response.body = std::move(pending->buffer);
            pending->finish(std::move(response), std::nullopt);
        });
    }, Qt::QueuedConnection);

    std::unique_lock lock(pending->mutex);
    // The predicate guards against spurious wakeups and against a finish that landed before the
    // wait began.
    const bool finished = clock_.waitUntil(lock, pending->cv, deadline, [&] { return pending->done; });
    if (!finished) {
        // done is set under the lock, so a late finish is ignored and a request not yet started is
        // skipped.
        pending->done = true;
        lock.unlock();
        // The abort is queued to the network thread because the reply lives there.
        QMetaObject::invokeMethod(manager, [pending] {
            if (pending->reply)
                pending->reply->abort();
        }, Qt::QueuedConnection);
        // RemoveUserInfo keeps any credentials in the URL out of the log.
        qCWarning(lcHTTPSession).noquote() << request.method << request.url.toString(QUrl::RemoveUserInfo)
                                           << "timed out after" << timeoutMs << "ms";
        throw HTTPTransportError(HTTPTransportError::Kind::timedOut);
    }
    // Read while the lock is still held; the unique_lock releases it on return or throw.
    if (pending->error)
        throw *pending->error;
    return std::move(pending->response);
}

} // namespace kelvara
