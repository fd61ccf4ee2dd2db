/*
 * Checks the feedback path from form fields to HTTP: makePayload trims fields and builds the
 * metadata, makeRequest and encode produce a compact JSON POST, boundedLogText caps log text,
 * submit maps status codes to success or FeedbackSubmissionError, and NetworkFeedbackTransport
 * talks to a loopback HTTPS server. FeedbackTest gives each test a manual clock, a diagnostics
 * store and a SupportService with fixed version, build and contact values, so the metadata can be
 * predicted. Network tests call submit on a worker thread through submitAside while the main
 * thread's event loop runs LoopbackServer, which records the bytes and the number of requests it
 * read.
 */
#include "core/common/Clock.h"
#include "core/common/Logging.h"
#include "core/llm/HTTPTransportError.h"
#include "core/shell/FeedbackSubmissionService.h"
#include "core/shell/SupportService.h"
#include "core/transcription/SpeechModelDiagnosticsStore.h"
#include "platform/desktop/FakeIssueReportDesktop.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <exception>
#include <thread>

using namespace kelvara;
namespace FS = kelvara::FeedbackSubmissionService;

namespace {

// A fixed UTC instant for the manual clock, so log timestamps and diagnostics come out the same on
// every run.
const QDateTime kNow(QDate(2026, 3, 5), QTime(14, 30), QTimeZone::utc());
// Used to build requests and by the scripted transport; it is never contacted.
const QUrl kEndpoint(QStringLiteral("https://feedback.kelvara.test/api/feedback"));

class FeedbackTest : public ::testing::Test {
protected:
    ManualClock clock{kNow};
    SpeechModelDiagnosticsStore diagnostics{clock, [] { return std::optional<qint64>(1000); }};
    FakeIssueReportDesktop desktop;
    // The version, build and contact values here are the ones the expected metadata below repeats.
    SupportService support{clock, diagnostics, desktop, {QStringLiteral("0.1.0"), QStringLiteral("42"), QStringLiteral("help@kelvara.test")}};
};

TEST_F(FeedbackTest, PayloadRules)
{
    // Taken from the running system, so the expected metadata holds on any machine.
    const QString os = SupportService::osVersion();
    const std::map<QString, QString> base{{QStringLiteral("app_build"), QStringLiteral("42")},
                                          {QStringLiteral("app_version"), QStringLiteral("0.1.0")},
                                          {QStringLiteral("macos"), os},
                                          {QStringLiteral("source"), QStringLiteral("in-app-settings")}};
    // Copies the base metadata and adds the extra keys to it.
    auto with = [&](std::map<QString, QString> extra) {
        auto meta = base;
        meta.insert(extra.begin(), extra.end());
        return meta;
    };
    // Tracing the rows: message and address are trimmed; a blank address becomes nullopt; with
    // include false, diagnostics and logs are dropped even when given; with include true, a logs
    // key is added only for non-empty logs.
    const struct {
        const char* name;
        QString message;
        QString email;
        bool include;
        std::optional<QString> diagnostics;
        std::optional<QString> logs;
        FeedbackPayload expected;
    } cases[] = {
        {"trimmed", QStringLiteral(" \n It broke \n\t"), QStringLiteral("  me@x.test \n"), false, QStringLiteral("D"),
         QStringLiteral("L"), {QStringLiteral("It broke"), QStringLiteral("me@x.test"), base}},
        {"blank address", QStringLiteral("m"), QStringLiteral("   "), false, std::nullopt, std::nullopt,
         {QStringLiteral("m"), std::nullopt, base}},
        {"diagnostics and logs", QStringLiteral("m"), QString(), true, QStringLiteral("D"), QStringLiteral("L"),
         {QStringLiteral("m"), std::nullopt,
          with({{QStringLiteral("diagnostics"), QStringLiteral("D")}, {QStringLiteral("logs"), QStringLiteral("L")}})}},
        {"no logs", QStringLiteral("m"), QString(), true, QStringLiteral("D"), std::nullopt,
         {QStringLiteral("m"), std::nullopt, with({{QStringLiteral("diagnostics"), QStringLiteral("D")}})}},
        {"empty logs", QStringLiteral("m"), QString(), true, QStringLiteral("D"), QString(),
         {QStringLiteral("m"), std::nullopt, with({{QStringLiteral("diagnostics"), QStringLiteral("D")}})}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FS::makePayload(c.message, c.email, c.include, support, c.diagnostics, c.logs), c.expected) << c.name;
}

TEST_F(FeedbackTest, RequestBodyIsCompactJsonWithSortedKeys)
{
    // The message holds a quote, a newline, a slash and a non-ASCII letter, to test the escaping.
    FeedbackPayload payload{QStringLiteral("Speak \"stops\"\nat/slash é"), QStringLiteral("me@x.test"),
                            {{QStringLiteral("source"), QStringLiteral("in-app-settings")}, {QStringLiteral("app_build"), QStringLiteral("1")}}};
    const HTTPRequest request = FS::makeRequest(payload, kEndpoint);
    EXPECT_EQ(request.url, kEndpoint);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.timeoutSeconds, 10);
    ASSERT_EQ(request.headers.size(), 1);
    EXPECT_EQ(request.headers[0].first, QByteArray("Content-Type"));
    EXPECT_EQ(request.headers[0].second, QByteArray("application/json"));
    // Keys are sorted at both levels with no spaces; the slash is escaped as \/ and é stays as its
    // raw UTF-8 bytes.
    EXPECT_EQ(request.body, QByteArray(R"({"email":"me@x.test","meta":{"app_build":"1","source":"in-app-settings"},)"
                                       R"("what_wrong":"Speak \"stops\"\nat\/slash )") + "\xC3\xA9\"}");
    // With no address the email key is left out, so the body starts with meta.
    payload.email.reset();
    EXPECT_TRUE(FS::encode(payload).startsWith(R"({"meta":{)"));
}

TEST_F(FeedbackTest, LogTextKeepsTheMostRecentCharacters)
{
    // Each line is its index padded with zeros to 100 digits, so 500 lines joined come to 50,499
    // characters, over the 40,000 limit, and the marker is followed by the last 40,000 characters.
    auto lines = [](int count) {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QStringLiteral("%1").arg(i, 100, 10, QLatin1Char('0'));
        return out;
    };
    const auto cut = FS::boundedLogText(lines(500), 40000);
    ASSERT_TRUE(cut);
    const QString marker = QStringLiteral("[truncated — most recent entries kept]\n");
    EXPECT_TRUE(cut->startsWith(marker));
    EXPECT_EQ(cut->size(), marker.size() + 40000);
    EXPECT_TRUE(cut->endsWith(lines(500).last()));

    // 300 lines come to 30,299 characters, under the limit, so they are kept whole with no marker.
    const auto whole = FS::boundedLogText(lines(300), 40000);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, lines(300).join(QLatin1Char('\n')));
    // An empty list gives nullopt, not an empty string.
    EXPECT_FALSE(FS::boundedLogText({}, 40000));
}

// Keeps the last request and either throws a connection error or returns the scripted response.
class ScriptedTransport : public FeedbackTransport {
public:
    HTTPResponse send(const HTTPRequest& request) override
    {
        sent = request;
        if (fail)
            throw HTTPTransportError(HTTPTransportError::Kind::cannotConnectToHost);
        return response;
    }
    HTTPResponse response;
    bool fail = false;
    HTTPRequest sent;
};

TEST_F(FeedbackTest, StatusDecidesSuccess)
{
    ScriptedTransport transport;
    transport.response.statusCode = 201;
    // Tracing the statuses: 201 and a missing status both count as success, 404 becomes
    // badStatus(404), and a transport error passes through as it is, not wrapped.
    EXPECT_NO_THROW(FS::submit(QStringLiteral("m"), QString(), false, transport, support, kEndpoint));
    transport.response.statusCode = std::nullopt; // not an HTTP response
    EXPECT_NO_THROW(FS::submit(QStringLiteral("m"), QString(), false, transport, support, kEndpoint));
    transport.response.statusCode = 404;
    try {
        FS::submit(QStringLiteral("m"), QString(), false, transport, support, kEndpoint);
        ADD_FAILURE() << "404 was taken as success";
    } catch (const FeedbackSubmissionError& error) {
        EXPECT_EQ(error, FeedbackSubmissionError::badStatus(404));
    }
    transport.fail = true;
    EXPECT_THROW(FS::submit(QStringLiteral("m"), QString(), false, transport, support, kEndpoint), HTTPTransportError);
}

TEST_F(FeedbackTest, DiagnosticsCarryTheNewestFiveHundredLogLines)
{
    QStringList lines;
    // Writes 600 lines one second apart, the last one second before kNow.
    for (int i = 0; i < 600; ++i)
        lines << kNow.addSecs(-600 + i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QStringLiteral(" [com.kelvara.T] info: n")
                + QString::number(i);
    QDir().mkpath(QFileInfo(Logging::logFilePath()).absolutePath());
    QFile file(Logging::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    file.close();

    ScriptedTransport transport;
    transport.response.statusCode = 200;
    // include is true, so submit reads the log file itself and adds diagnostics.
    FS::submit(QStringLiteral("m"), QString(), true, transport, support, kEndpoint);
    const QByteArray body = transport.sent.body;
    EXPECT_TRUE(body.contains("\"diagnostics\":\"----- Diagnostics (please keep) -----\\n"));
    // n100 through n599 are the newest 500 lines, and n99 is not among them; the level word is
    // gone from each line in the diagnostics.
    EXPECT_TRUE(body.contains("[com.kelvara.T] n100\\n"));
    EXPECT_FALSE(body.contains("[com.kelvara.T] n99\\n"));
    // The last line is followed by the closing quote, so the diagnostics text has no newline at
    // the end.
    EXPECT_TRUE(body.contains("[com.kelvara.T] n599\""));
}

// A loopback HTTPS server with a certificate made for this test.
class LoopbackServer : public QObject {
public:
    // answer replies with status, silent reads and never replies, huge replies with a 200 KiB
    // body, reset drops the connection once the request is read.
    enum class Mode { answer, silent, huge, reset };

    bool start(QString* error)
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty()) {
            *error = QStringLiteral("openssl is not installed");
            return false;
        }
        const QString dir = test::makeTempDir(QStringLiteral("tls"));
        QProcess make;
        make.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                             QStringLiteral("-keyout"), dir + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                             dir + QStringLiteral("/cert.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!make.waitForFinished(30000) || make.exitCode() != 0) {
            *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(make.readAllStandardError());
            return false;
        }
        QFile certFile(dir + QStringLiteral("/cert.pem"));
        QFile keyFile(dir + QStringLiteral("/key.pem"));
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("no certificate");
            return false;
        }
        certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(certificate);
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
        server.setSslConfiguration(config);
        // Each new TLS socket gets its own readyRead handler, and all of them feed the one shared
        // request buffer.
        connect(&server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection()))
                connect(socket, &QSslSocket::readyRead, socket, [this, socket] { onRead(socket); });
        });
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            *error = server.errorString();
            return false;
        }
        return true;
    }

    // Uses the port the system gave listen(0).
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/api/feedback").arg(server.serverPort())); }

    // A transport that trusts this server's certificate.
    QSslConfiguration trusting() const
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates({certificate});
        return config;
    }

    // Tests change these between requests; request and complete must be reset by hand before the
    // next one.
    Mode mode = Mode::answer;
    int status = 201;
    QByteArray request;
    bool complete = false;
    int requestsRead = 0;

private:
    // Gathers bytes until the headers end, reads Content-Length, and acts once the whole body is
    // in; mid(15) skips the 15 characters of "content-length:". With the headers ending at 100 and
    // a length of 50, it waits for 154 bytes.
    void onRead(QSslSocket* socket)
    {
        request += socket->readAll();
        const qsizetype headerEnd = request.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : request.left(headerEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // complete stops a second reply if more bytes come in after the request was handled.
        if (request.size() < headerEnd + 4 + length || complete)
            return;
        complete = true;
        ++requestsRead;
        if (mode == Mode::reset) {
            // Read it all, then drop the connection without a word; ready for whatever comes next.
            socket->abort();
            // Clearing here lets a second request, if one came, be read and counted on its own.
            request.clear();
            complete = false;
            return;
        }
        if (mode == Mode::silent)
            return;
        // 200 * 1024 = 204,800 bytes, enough to set off the transport's size limit.
        const QByteArray body = mode == Mode::huge ? QByteArray(200 * 1024, 'x') : QByteArray("{}");
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    }

    QSslServer server;
    QSslCertificate certificate;
};

// Runs submit on a worker thread while the main thread serves; returns the error it threw, if any.
std::exception_ptr submitAside(FeedbackTransport& transport, const SupportService& support, const QUrl& url,
                               const std::function<void()>& whileWaiting = {})
{
    // The worker writes error and done, and the main thread reads them only after done is set and
    // the worker is joined.
    std::exception_ptr error;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        try {
            FS::submit(QStringLiteral("It broke"), QStringLiteral("me@x.test"), false, transport, support, url);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    });
    // Runs on the main thread before events are pumped, so it can drive the manual clock while
    // submit is waiting.
    if (whileWaiting)
        whileWaiting();
    test::runUntil([&] { return done.load(); });
    worker.join();
    return error;
}

// Rethrows the stored exception and catches it as E; nullopt when nothing was thrown or it had
// another type.
template <typename E>
std::optional<E> thrownAs(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const E& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

TEST_F(FeedbackTest, RealTransportOverLoopbackHttps)
{
    LoopbackServer server;
    QString error;
    KELVARA_REQUIRE_STARTED(server.start(&error), error);

    {
        // This transport trusts the server's certificate, so the whole request gets through.
        NetworkFeedbackTransport transport(Clock::system(), server.trusting());
        EXPECT_FALSE(submitAside(transport, support, server.url()));
        ASSERT_TRUE(server.complete);
        EXPECT_TRUE(server.request.startsWith("POST /api/feedback HTTP/1.1\r\n"));
        EXPECT_TRUE(server.request.contains("\r\nContent-Type: application/json\r\n"));
        // The body sent must be the same encoding submitAside's arguments give, with no
        // diagnostics and no logs.
        EXPECT_TRUE(server.request.endsWith(
            FS::encode(FS::makePayload(QStringLiteral("It broke"), QStringLiteral("me@x.test"), false, support, {}, {}))));
    }
    {
        // The server's state is shared across blocks, so each block resets what it will check.
        server.complete = false;
        server.request.clear();
        server.status = 404;
        NetworkFeedbackTransport transport(Clock::system(), server.trusting());
        const auto thrown = thrownAs<FeedbackSubmissionError>(submitAside(transport, support, server.url()));
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->statusCode(), 404);
    }
    {
        // The system does not trust the test's certificate, and nothing may be sent anyway.
        server.complete = false;
        server.request.clear();
        NetworkFeedbackTransport transport(Clock::system());
        EXPECT_TRUE(thrownAs<HTTPTransportError>(submitAside(transport, support, server.url())));
        // The request is empty, so the handshake failed before any HTTP bytes were sent.
        EXPECT_TRUE(server.request.isEmpty());
    }
    {
        server.complete = false;
        server.request.clear();
        server.status = 200;
        server.mode = LoopbackServer::Mode::huge;
        NetworkFeedbackTransport transport(Clock::system(), server.trusting());
        const auto thrown = thrownAs<HTTPTransportError>(submitAside(transport, support, server.url()));
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->kind(), HTTPTransportError::Kind::responseTooLarge);
    }
    {
        NetworkFeedbackTransport transport(Clock::system(), server.trusting());
        // A plain http address with a trusting transport is refused before anything reaches the
        // server.
        QUrl plain = server.url();
        plain.setScheme(QStringLiteral("http"));
        server.request.clear();
        EXPECT_TRUE(thrownAs<HTTPTransportError>(submitAside(transport, support, plain)));
        EXPECT_TRUE(server.request.isEmpty());
    }
}

// The message reached the server, which then reset the connection: it must not arrive again.
TEST_F(FeedbackTest, AConnectionResetAfterTheRequestSendsItOnce)
{
    LoopbackServer server;
    QString error;
    KELVARA_REQUIRE_STARTED(server.start(&error), error);
    // The server reads the full request and then aborts the connection without answering.
    server.mode = LoopbackServer::Mode::reset;
    NetworkFeedbackTransport transport(Clock::system(), server.trusting());
    const auto thrown = thrownAs<HTTPTransportError>(submitAside(transport, support, server.url()));
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind(), HTTPTransportError::Kind::networkConnectionLost);
    // Running events after submit returns shows no second attempt came in late.
    test::processEvents();
    EXPECT_EQ(server.requestsRead, 1);
}

TEST_F(FeedbackTest, AServerThatNeverAnswersTimesOutAfterTenSeconds)
{
    LoopbackServer server;
    QString error;
    KELVARA_REQUIRE_STARTED(server.start(&error), error);
    server.mode = LoopbackServer::Mode::silent;
    // This transport uses the fixture's manual clock, so the ten-second limit passes only when the
    // test advances it.
    NetworkFeedbackTransport transport(clock, server.trusting());
    const auto thrown = thrownAs<HTTPTransportError>(submitAside(transport, support, server.url(), [&] {
        // Waits until the server has the whole request and the transport is waiting on the clock.
        ASSERT_TRUE(test::runUntil([&] { return server.complete && clock.waiters() > 0; }));
        // 9,999 ms is just short of ten seconds: the transport is still waiting, with one waiter.
        clock.advance(9999);
        test::processEvents();
        EXPECT_EQ(clock.waiters(), 1);
        // The last millisecond reaches the limit, and submit throws timedOut.
        clock.advance(1);
    }));
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind(), HTTPTransportError::Kind::timedOut);
}

} // namespace
