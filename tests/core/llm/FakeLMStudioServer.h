#pragma once

#include "core/common/Clock.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvara::test {

// A small HTTP/1.1 server on 127.0.0.1 that answers like LM Studio's OpenAI-compatible API
// (GET /v1/models, POST /v1/chat/completions). Lives on the thread that creates it (the test's main
// thread), which must spin its event loop (runUntil) while requests are in flight.
class FakeLMStudioServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };
    struct Reply {
        Reply(int status = 200, QByteArray body = {}) : status(status), body(std::move(body)) {}
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        // Extra header lines, each ending in "\r\n" (a Location for a redirect).
        QByteArray headers;
        // When set, written as it stands instead of an HTTP response (a server talking garbage).
        QByteArray raw;
    };
    // Returns the reply, or nothing to hold the request unanswered (answer() may answer it later).
    using Handler = std::function<std::optional<Reply>(const Request&)>;

    FakeLMStudioServer();

    // http://127.0.0.1:<port>/v1
    QUrl baseURL() const;
    quint16 port() const { return server_.serverPort(); }
    void setHandler(Handler handler);
    // The default handler answers chat completions with this content.
    void setChatContent(const QString& content);

    // Requests received so far, in arrival order. Any thread.
    std::vector<Request> requests() const;
    // Answers the index-th request, which its handler held.
    void answer(size_t index, const Reply& reply);

    // An LM Studio chat completion whose first choice holds content.
    static QByteArray chatCompletion(const QString& content, bool withUsage = true);

private:
    void onConnection();
    void onData(QTcpSocket* socket);
    static void write(QTcpSocket* socket, const Reply& reply);

    QTcpServer server_;
    Handler handler_;
    QString chatContent_ = QStringLiteral("OK");
    QMap<QTcpSocket*, QByteArray> buffers_;
    std::vector<QPointer<QTcpSocket>> sockets_; // by request index
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

// A manual clock that also tells how long the last bounded wait was given, so a test reads a
// time-out exactly instead of guessing when a waiting thread has looked at the clock.
class WaitRecordingClock : public ManualClock {
public:
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, qint64 deadlineMs,
                   const std::function<bool()>& pred) override
    {
        lastWaitMs = deadlineMs - elapsedMs();
        return ManualClock::waitUntil(lock, cv, deadlineMs, pred);
    }
    std::atomic<qint64> lastWaitMs{-1};
};

// Runs fn on a thread of its own while the calling (main) thread spins its event loop, and returns
// fn's result or rethrows its exception.
template <class F>
auto offMainThread(F fn) -> decltype(fn())
{
    using T = decltype(fn());
    std::packaged_task<T()> task(std::move(fn));
    std::future<T> result = task.get_future();
    std::thread worker(std::move(task));
    runUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    worker.join();
    return result.get();
}

} // namespace kelvara::test
