/*
 * Exercises LMStudioLanguageModel against an in-process fake LM Studio server. It covers URL
 * building, chat JSON encoding and decoding, title and dictation-cleanup calls, HTTP errors and
 * redirects, unusable replies, clock-driven timeouts, reachability, warm-up and overlapping
 * requests. The fixture builds a recording clock, then an HTTPSession on that clock, then the
 * server, then a model that borrows the session through a non-owning shared_ptr; the declaration
 * order makes the model die before the session and clock it uses. Blocking model calls run off the
 * main thread, because the session refuses to block the main thread. Timeout tests advance the
 * clock by hand while a worker waits.
 */
#include "FakeLMStudioServer.h"

#include "core/common/Clock.h"
#include "core/llm/HTTPSession.h"
#include "core/llm/HTTPTransportError.h"
#include "core/llm/LMStudioLanguageModel.h"
#include "core/llm/LanguageModelError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kelvara;
using test::FakeLMStudioServer;
using A = DictationCleanupAggressiveness;

namespace {

// Wraps a reference in a shared_ptr whose deleter does nothing, so the model can hold the client
// without owning it; the caller must keep the client alive for as long as the model exists.
std::shared_ptr<LMStudioHTTPClient> unowned(LMStudioHTTPClient& client)
{
    return std::shared_ptr<LMStudioHTTPClient>(&client, [](LMStudioHTTPClient*) {});
}

// Runs f off the main thread and returns the error of type E it threw, if any.
template <class E, class F>
std::optional<E> errorOf(F f)
{
    // Exceptions of other types are not caught here, and a normal return from f yields nullopt, so
    // a test can tell "threw E" apart from "did not throw".
    return test::offMainThread([&]() -> std::optional<E> {
        try {
            f();
        } catch (const E& error) {
            return error;
        }
        return std::nullopt;
    });
}

QJsonObject bodyOf(const FakeLMStudioServer::Request& request)
{
    // A body that is not a JSON object parses to an empty object, so key checks on it fail as
    // assertions rather than crashing.
    return QJsonDocument::fromJson(request.body).object();
}

// A worker thread whose call may block on the manual clock; the destructor lets it finish.
class BlockedCall {
public:
    BlockedCall(ManualClock& clock, std::function<void()> fn) : clock_(clock)
    {
        // The lambda captures this, so the object must not be destroyed before the thread is
        // joined, which the destructor ensures.
        thread_ = std::thread([this, fn = std::move(fn)] {
            fn();
            finished_ = true;
        });
    }
    // Keeps moving the clock forward a minute at a time and pumping events until the worker is
    // done, so any wait on the manual clock expires and join cannot hang, even when an ASSERT
    // ended the test early.
    ~BlockedCall()
    {
        while (!finished_) {
            clock_.advance(60'000);
            test::processEvents();
        }
        thread_.join();
    }
    bool finished() const { return finished_; }

private:
    ManualClock& clock_;
    // Atomic because the worker writes it while the main thread polls it.
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

} // namespace

TEST(LMStudioURLs, AppendingKeepsTheBasePath)
{
    struct Case {
        const char* base;
        const char* chat;
        const char* models;
    };
    // The base path is kept, a trailing slash does not double up, and a query moves after the
    // appended path, e.g. "/api/v1?key=a" becomes "/api/v1/chat/completions?key=a".
    const Case cases[] = {
        {"http://localhost:1234/v1", "http://localhost:1234/v1/chat/completions", "http://localhost:1234/v1/models"},
        {"http://localhost:1234/v1/", "http://localhost:1234/v1/chat/completions", "http://localhost:1234/v1/models"},
        {"http://127.0.0.1:1234", "http://127.0.0.1:1234/chat/completions", "http://127.0.0.1:1234/models"},
        {"http://host:8080/api/v1?key=a", "http://host:8080/api/v1/chat/completions?key=a", "http://host:8080/api/v1/models?key=a"},
    };
    for (const Case& c : cases) {
        const QUrl base(QString::fromUtf8(c.base));
        EXPECT_EQ(chatCompletionsURL(base).toString(), QString::fromUtf8(c.chat)) << c.base;
        EXPECT_EQ(modelsURL(base).toString(), QString::fromUtf8(c.models)) << c.base;
    }
}

TEST(LMStudioChat, RequestEncodingAndReplyDecoding)
{
    // Fields in order: model, messages, temperature 0.1, stream false, max tokens 24.
    ChatRequest request{QStringLiteral("local-model"),
                        {{QStringLiteral("system"), QStringLiteral("Be brief.")}, {QStringLiteral("user"), QStringLiteral("Hi")}},
                        0.1, false, 24};
    const QJsonObject json = QJsonDocument::fromJson(request.encoded()).object();
    // QJsonObject keeps its keys sorted, so this pins the exact set of encoded fields, not the
    // order they were written in.
    EXPECT_EQ(json.keys(), (QStringList{"max_tokens", "messages", "model", "stream", "temperature"}));
    EXPECT_TRUE(json.value(QStringLiteral("stream")).isBool());
    const ChatRequest back = ChatRequest::decode(request.encoded());
    EXPECT_EQ(back.model, request.model);
    EXPECT_EQ(back.messages, request.messages);
    EXPECT_EQ(back.temperature, 0.1);
    EXPECT_EQ(back.maxTokens, 24);
    EXPECT_FALSE(back.stream);

    struct Case {
        const char* body;
        bool decodes;
        size_t choices;
        std::optional<qint64> totalTokens;
    };
    // Usage may be absent, null or empty, but a wrong type or a non-integer total_tokens rejects
    // the whole reply; content must be a string; choices must be an array; the top level must be a
    // JSON object.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"A"}}],"usage":{"total_tokens":12}})", true, 1, 12},
        {R"({"choices":[{"message":{"content":"A","role":"assistant"},"index":0}],"extra":1})", true, 1, std::nullopt},
        {R"({"choices":[],"usage":null})", true, 0, std::nullopt},
        {R"({"choices":[{"message":{"content":""}}],"usage":{}})", true, 1, std::nullopt},
        {R"({"choices":[{"message":{"content":"A"}}],"usage":"many"})", false, 0, std::nullopt},
        {R"({"choices":[{"message":{"content":"A"}}],"usage":{"total_tokens":1.5}})", false, 0, std::nullopt},
        {R"({"choices":[{"message":{"content":null}}]})", false, 0, std::nullopt},
        {R"({"choices":[{"message":{}}]})", false, 0, std::nullopt},
        {R"({"choices":[{}]})", false, 0, std::nullopt},
        {R"({"choices":{}})", false, 0, std::nullopt},
        {R"({"object":"chat.completion"})", false, 0, std::nullopt},
        {R"([1,2])", false, 0, std::nullopt},
        {"<html>Bad Gateway</html>", false, 0, std::nullopt},
        {"", false, 0, std::nullopt},
    };
    // A case marked as failing that decodes anyway trips the EXPECT_TRUE, and one marked as
    // decoding that throws trips the EXPECT_FALSE, so both directions are checked.
    for (const Case& c : cases) {
        try {
            const ChatResponse response = ChatResponse::decode(QByteArray(c.body));
            EXPECT_TRUE(c.decodes) << c.body;
            EXPECT_EQ(response.choices.size(), c.choices) << c.body;
            EXPECT_EQ(response.usage ? response.usage->totalTokens : std::nullopt, c.totalTokens) << c.body;
        } catch (const ChatDecodingError&) {
            EXPECT_FALSE(c.decodes) << c.body;
        }
    }
}

class LMStudioServerTest : public ::testing::Test {
protected:
    test::WaitRecordingClock clock;
    HTTPSession session{clock};
    FakeLMStudioServer server;
    LMStudioLanguageModel model{QStringLiteral("qwen3-4b"), server.baseURL(), unowned(session)};

    QString title(const QString& transcript)
    {
        // No summary is given, so the transcript is the text sent.
        return test::offMainThread([&] { return model.deriveTitle({transcript, std::nullopt}); });
    }
    bool reachable(double timeout = 2.0)
    {
        return test::offMainThread([&] { return model.checkReachability(timeout); });
    }
};

TEST_F(LMStudioServerTest, TitleIsOnePostToChatCompletions)
{
    // The reply has a thinking block, quotes and ten words; the expected title has no thinking or
    // quotes and keeps only the first eight words.
    server.setChatContent(QStringLiteral("<think>budget?</think>\"Q3 budget review and hiring plan for the platform team\""));
    EXPECT_EQ(model.providerName(), QStringLiteral("LM Studio"));
    EXPECT_EQ(model.modelName(), QStringLiteral("qwen3-4b"));

    // The transcript's surrounding spaces and newline are trimmed before it is sent, as the user
    // message checked below shows.
    EXPECT_EQ(title(QStringLiteral("  We went over the Q3 budget.\n")),
              QStringLiteral("Q3 budget review and hiring plan for the"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].headers.value("content-type"), "application/json");
    const QJsonObject body = bodyOf(requests[0]);
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("qwen3-4b"));
    EXPECT_EQ(body.value(QStringLiteral("stream")), QJsonValue(false));
    // Titles use a 24-token limit and temperature 0.1.
    EXPECT_EQ(body.value(QStringLiteral("max_tokens")), QJsonValue(24));
    EXPECT_EQ(body.value(QStringLiteral("temperature")), QJsonValue(0.1));
    const ChatRequest sent = ChatRequest::decode(requests[0].body);
    EXPECT_EQ(sent.messages,
              (std::vector<ChatMessage>{
                  {QStringLiteral("system"), QStringLiteral("Return only a concise, specific meeting title of 8 words or fewer.")},
                  {QStringLiteral("user"), QStringLiteral("We went over the Q3 budget.")}}));
}

TEST_F(LMStudioServerTest, CleanupSendsTheLevelsPromptsAndCleansTheReply)
{
    // Both the thinking block and the trailing <|im_end|> token must be removed from the cleaned
    // text.
    server.setChatContent(QStringLiteral("<think>\nfix it\n</think>\n\nSo, hello there.<|im_end|>"));
    const LanguageModelDictationCleanupRequest request(QStringLiteral("so um hello there"), A::standard);
    EXPECT_EQ(test::offMainThread([&] { return model.cleanupDictation(request.text, request.aggressiveness); }),
              QStringLiteral("So, hello there."));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ChatRequest sent = ChatRequest::decode(requests[0].body);
    EXPECT_EQ(sent.messages, (std::vector<ChatMessage>{{QStringLiteral("system"), request.systemPrompt()},
                                                       {QStringLiteral("user"), QStringLiteral("Dictated text:\nso um hello there")}}));
    // 0.15 is the standard level's temperature, and the token limit comes from the request object.
    EXPECT_EQ(sent.temperature, 0.15);
    EXPECT_EQ(sent.maxTokens, request.maximumResponseTokens());

    // Level off: the text comes back and nothing is sent.
    EXPECT_EQ(test::offMainThread([&] { return model.cleanupDictation(QString(), A::off); }), QString());
    // The count stays at one, proving the off level made no request.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(LMStudioServerTest, ErrorStatusesFailAsUnavailableWithTheCode)
{
    // Each status, client or server error alike, fails both title and cleanup with the same
    // unavailable error carrying the code.
    for (int status : {400, 404, 500, 503}) {
        // Even a well-formed completion in the body is not read.
        server.setHandler([status](const auto&) {
            return FakeLMStudioServer::Reply{status, FakeLMStudioServer::chatCompletion(QStringLiteral("Title"))};
        });
        const auto expected = LanguageModelError::unavailable(QStringLiteral("LM Studio returned HTTP %1.").arg(status));
        EXPECT_EQ(errorOf<LanguageModelError>([&] { model.deriveTitle({QStringLiteral("text"), std::nullopt}); }), expected);
        EXPECT_EQ(errorOf<LanguageModelError>([&] { model.cleanupDictation(QStringLiteral("uh hi"), A::heavy); }), expected);
    }
    EXPECT_EQ(LanguageModelError::unavailable(QStringLiteral("LM Studio returned HTTP 503.")).description(),
              QStringLiteral("LM Studio returned HTTP 503."));
}

// A redirect would re-send the transcript to another host and take that host's answer as the title.
TEST_F(LMStudioServerTest, RedirectsAreNotFollowed)
{
    FakeLMStudioServer elsewhere;
    elsewhere.setChatContent(QStringLiteral("Title from elsewhere"));
    for (int status : {301, 302, 307, 308}) {
        server.setHandler([&elsewhere, status](const auto&) {
            FakeLMStudioServer::Reply reply{status};
            // The Location header points at the second server, so any followed redirect would show
            // up in its request log.
            reply.headers = "Location: " + elsewhere.baseURL().toString().toUtf8() + "/chat/completions\r\n";
            return reply;
        });
        const auto expected = LanguageModelError::unavailable(QStringLiteral("LM Studio returned HTTP %1.").arg(status));
        EXPECT_EQ(errorOf<LanguageModelError>([&] { model.deriveTitle({QStringLiteral("secret transcript"), std::nullopt}); }),
                  expected);
    }
    // Checked after all four statuses, so no redirect code was followed.
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(LMStudioServerTest, RepliesThatCannotBeUsed)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<LanguageModelError> error; // none: a decoding error
    };
    // Cases without an error must raise ChatDecodingError; the others decode, but nothing is left
    // after cleaning, so they raise emptyResponse.
    const Case cases[] = {
        {"not JSON", "<html><body>Bad Gateway</body></html>", std::nullopt},
        {"no choices", R"({"object":"chat.completion","usage":{"total_tokens":3}})", std::nullopt},
        {"malformed usage", R"({"choices":[{"message":{"content":"x"}}],"usage":[1]})", std::nullopt},
        {"empty choices", R"({"choices":[]})", LanguageModelError::emptyResponse()},
        {"only thinking", FakeLMStudioServer::chatCompletion(QStringLiteral("<think>I should pick a title.</think>")),
         LanguageModelError::emptyResponse()},
        {"white space", FakeLMStudioServer::chatCompletion(QStringLiteral(" \n\t ")), LanguageModelError::emptyResponse()},
        {"blank audio", FakeLMStudioServer::chatCompletion(QStringLiteral("[BLANK_AUDIO]"), false), LanguageModelError::emptyResponse()},
    };
    for (const Case& c : cases) {
        // The handler captures the case by reference, which stays valid because the cases array
        // outlives the loop.
        server.setHandler([&c](const auto&) { return FakeLMStudioServer::Reply{200, c.body}; });
        // Each body is tried through both the title path and the cleanup path.
        for (int cleanup = 0; cleanup < 2; ++cleanup) {
            auto call = [&] {
                if (cleanup)
                    model.cleanupDictation(QStringLiteral("hello"), A::light);
                else
                    model.deriveTitle({QStringLiteral("hello"), std::nullopt});
            };
            if (c.error)
                EXPECT_EQ(errorOf<LanguageModelError>(call), c.error) << c.name << " cleanup=" << cleanup;
            else
                EXPECT_TRUE(errorOf<ChatDecodingError>(call).has_value()) << c.name << " cleanup=" << cleanup;
        }
    }
}

TEST_F(LMStudioServerTest, AReplyWithoutUsageDecodes)
{
    server.setHandler([](const auto&) {
        // The reply carries no usage object and must still decode.
        return FakeLMStudioServer::Reply{200, FakeLMStudioServer::chatCompletion(QStringLiteral("Weekly sync"), false)};
    });
    EXPECT_EQ(title(QStringLiteral("text")), QStringLiteral("Weekly sync"));
}

TEST_F(LMStudioServerTest, ATitleWithNothingToSendMakesNoRequest)
{
    // Both the transcript and the summary are blank after trimming, so the call fails as an empty
    // response before anything is sent.
    EXPECT_EQ(errorOf<LanguageModelError>([&] { model.deriveTitle({QStringLiteral("  \n"), QStringLiteral(" ")}); }),
              LanguageModelError::emptyResponse());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(LMStudioServerTest, AServerThatNeverAnswersTimesOutAfterThirtySeconds)
{
    // Returning nullopt leaves the request unanswered, so only the client's timeout can end the
    // call.
    server.setHandler([](const auto&) { return std::nullopt; });
    std::optional<HTTPTransportError> error;
    {
        BlockedCall call(clock, [&] {
            try {
                model.cleanupDictation(QStringLiteral("hello"), A::standard);
            } catch (const HTTPTransportError& e) {
                error = e;
            }
        });
        // Waits until the request has arrived and the worker is waiting on the clock, so the
        // advances below are measured against that wait.
        ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1 && clock.waiters() == 1; }));
        EXPECT_EQ(clock.lastWaitMs, 30'000);
        // 29,999 ms is one short of the 30,000 ms deadline; the single extra millisecond then
        // reaches it.
        clock.advance(29'999);
        test::processEvents();
        EXPECT_FALSE(call.finished());
        clock.advance(1);
        EXPECT_TRUE(test::runUntil([&] { return call.finished(); }));
    }
    // The error is read only after the BlockedCall scope has joined the worker that wrote it.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), HTTPTransportError::Kind::timedOut);
}

TEST_F(LMStudioServerTest, ReachabilityReadsOnlyTheStatus)
{
    EXPECT_TRUE(reachable());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/models");
    EXPECT_TRUE(requests[0].body.isEmpty());

    // The bodies are not JSON and are ignored; in these cases 200 through 499 count as reachable,
    // while 500 and 503 do not.
    for (auto [status, expected] : {std::pair{200, true}, {204, true}, {404, true}, {499, true}, {500, false}, {503, false}}) {
        server.setHandler([status = status](const auto&) { return FakeLMStudioServer::Reply{status, "not json"}; });
        EXPECT_EQ(reachable(), expected) << status;
    }
}

TEST_F(LMStudioServerTest, ReachabilityTimesOutWithTheGivenSeconds)
{
    server.setHandler([](const auto&) { return std::nullopt; });
    std::atomic<bool> result{true};
    {
        // The atomic result is written by the worker; the timeout of 2.0 seconds should become a
        // 2,000 ms clock wait.
        BlockedCall call(clock, [&] { result = model.checkReachability(2.0); });
        ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 1 && clock.waiters() == 1; }));
        EXPECT_EQ(clock.lastWaitMs, 2'000);
        clock.advance(1'999);
        test::processEvents();
        EXPECT_FALSE(call.finished());
        clock.advance(1);
        EXPECT_TRUE(test::runUntil([&] { return call.finished(); }));
    }
    EXPECT_FALSE(result);
}

TEST_F(LMStudioServerTest, WarmUpIsAOneTokenChatAndIgnoresFailures)
{
    // At the off level warm-up sends nothing.
    test::offMainThread([&] { model.prewarmDictationCleanup({QStringLiteral("ignored"), A::off}); });
    EXPECT_TRUE(server.requests().empty());

    const LanguageModelDictationCleanupRequest request(QStringLiteral("ignored"), A::light);
    // The 500 reply is swallowed: the call returns without throwing, yet the request is still
    // recorded.
    server.setHandler([](const auto&) { return FakeLMStudioServer::Reply{500, "{}"}; });
    test::offMainThread([&] { model.prewarmDictationCleanup(request); });
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ChatRequest sent = ChatRequest::decode(requests[0].body);
    EXPECT_EQ(sent.messages, (std::vector<ChatMessage>{{QStringLiteral("system"), request.systemPrompt()},
                                                       {QStringLiteral("user"), QStringLiteral("Reply with OK.")}}));
    // Warm-up asks for a single token at temperature 0, with the level's system prompt and a fixed
    // user message.
    EXPECT_EQ(sent.temperature, 0.0);
    EXPECT_EQ(sent.maxTokens, 1);
}

TEST(LMStudioNoServer, TransportFailuresReachTheCallerAndWarmUpReturns)
{
    ManualClock clock;
    HTTPSession session(clock);
    QUrl base;
    {
        // The server is destroyed at the end of this scope, leaving a base URL whose port refuses
        // connections.
        FakeLMStudioServer closed; // a port that was just in use, now refusing connections
        base = closed.baseURL();
    }
    LMStudioLanguageModel model(QStringLiteral("local-model"), base, unowned(session));
    // A refused connection surfaces as cannotConnectToHost; reachability reports false rather than
    // throwing; warm-up returns quietly.
    const auto error = errorOf<HTTPTransportError>([&] { model.deriveTitle({QStringLiteral("text"), std::nullopt}); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), HTTPTransportError::Kind::cannotConnectToHost);
    EXPECT_FALSE(test::offMainThread([&] { return model.checkReachability(2.0); }));
    test::offMainThread([&] { model.prewarmDictationCleanup({QStringLiteral("x"), A::standard}); });
}

TEST_F(LMStudioServerTest, AServerTalkingGarbageOrTooMuchFailsCleanly)
{
    server.setHandler([](const auto&) {
        FakeLMStudioServer::Reply reply;
        // Bytes that do not form an HTTP response must fail as a transport error, not as a
        // decoding error.
        reply.raw = "this is not HTTP at all\r\n\r\n";
        return reply;
    });
    EXPECT_TRUE(errorOf<HTTPTransportError>([&] { model.deriveTitle({QStringLiteral("text"), std::nullopt}); }).has_value());

    // With 1000 as the session's second argument, a reply carrying 5,000 characters of content
    // fails as responseTooLarge.
    HTTPSession small(clock, 1000);
    LMStudioLanguageModel limited(QStringLiteral("m"), server.baseURL(), unowned(small));
    server.setHandler([](const auto&) {
        return FakeLMStudioServer::Reply{200, FakeLMStudioServer::chatCompletion(QString(5000, u'a'))};
    });
    const auto error = errorOf<HTTPTransportError>([&] { limited.cleanupDictation(QStringLiteral("x"), A::light); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), HTTPTransportError::Kind::responseTooLarge);
}

TEST_F(LMStudioServerTest, OverlappingRequestsEachGetTheirOwnReply)
{
    // Neither request is answered automatically, so both calls stay outstanding together.
    server.setHandler([](const auto&) { return std::nullopt; });
    QString first, second;
    {
        BlockedCall a(clock, [&] { first = model.deriveTitle({QStringLiteral("first"), std::nullopt}); });
        BlockedCall b(clock, [&] { second = model.deriveTitle({QStringLiteral("second"), std::nullopt}); });
        // The two workers race, so which title sits at index 0 is unknown; each reply is therefore
        // built from its own request's text.
        ASSERT_TRUE(test::runUntil([&] { return server.requests().size() == 2; }));
        const auto requests = server.requests();
        // Answering in reverse arrival order shows that replies are matched to their requests, not
        // to whichever call is waiting longest.
        for (size_t i : {size_t(1), size_t(0)}) {
            // Message 1 is the user message that holds the transcript.
            const QString user = ChatRequest::decode(requests[i].body).messages.at(1).content;
            server.answer(i, {200, FakeLMStudioServer::chatCompletion(user + QStringLiteral(" title"))});
        }
        EXPECT_TRUE(test::runUntil([&] { return a.finished() && b.finished(); }));
    }
    EXPECT_EQ(first, QStringLiteral("first title"));
    EXPECT_EQ(second, QStringLiteral("second title"));
}

TEST(HTTPSession, RefusesToBlockTheMainThread)
{
    ManualClock clock;
    HTTPSession session(clock);
    FakeLMStudioServer server;
    HTTPRequest request;
    request.url = server.baseURL();
    // The call comes from the main thread, so it throws std::logic_error; pumping events
    // afterwards gives any queued send a chance to show up on the server.
    EXPECT_THROW(session.data(request), std::logic_error);
    test::processEvents();
    EXPECT_TRUE(server.requests().empty());
}
