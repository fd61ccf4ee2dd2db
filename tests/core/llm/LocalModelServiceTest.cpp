/*
 * Exercises LocalModelService's detection of local model tools. Ollama is not installed when no
 * candidate path exists; otherwise a GET to a tags URL on a fake loopback server decides running
 * or not running. The tests also check the default path lists, LM Studio detection, and refresh,
 * which probes only when the stored AI kind is exactly "local" and then updates status and emits
 * signals. Each test gets its own temp directory holding the defaults file and the fake
 * executables.
 */
#include "FakeLMStudioServer.h"

#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"
#include "core/llm/HTTPSession.h"
#include "core/llm/LocalModelService.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <thread>

using namespace kelvara;
using test::FakeLMStudioServer;

namespace {

QString touch(const QString& path)
{
    // Creates an empty file to stand for an installed executable; the result of open is not
    // checked.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

class LocalModelServiceTest : public ::testing::Test {
protected:
    test::WaitRecordingClock clock;
    HTTPSession session{clock};
    FakeLMStudioServer server;
    QString dir = test::makeTempDir(QStringLiteral("local-models"));
    DefaultsStore defaults{dir + QStringLiteral("/defaults.conf")};
    // Points the tags probe at the fake server's port instead of Ollama's default port.
    QUrl tagsURL = QUrl(QStringLiteral("http://127.0.0.1:%1/api/tags").arg(server.port()));
    QString missing = dir + QStringLiteral("/missing/ollama");

    OllamaStatus detect(const QStringList& paths)
    {
        return test::offMainThread([&] { return LocalModelService::detectOllama(paths, tagsURL, session); });
    }
    void answerTags(int status)
    {
        // Only the tags path gets the chosen status; any other path gets 404.
        server.setHandler([status](const FakeLMStudioServer::Request& request) {
            if (request.path == "/api/tags")
                return FakeLMStudioServer::Reply{status, R"({"models":[]})"};
            return FakeLMStudioServer::Reply{404, "{}"};
        });
    }
};

} // namespace

TEST_F(LocalModelServiceTest, OllamaStatusFromItsPathsAndTagsRequest)
{
    const QString installed = touch(dir + QStringLiteral("/ollama"));

    answerTags(200);
    // Neither path exists, so the result is notInstalled and no probe is sent.
    EXPECT_EQ(detect({missing, missing + QStringLiteral("2")}), OllamaStatus::notInstalled);
    EXPECT_TRUE(server.requests().empty());

    // One existing path among the candidates is enough to trigger the probe.
    EXPECT_EQ(detect({missing, installed}), OllamaStatus::running);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].path, "/api/tags");

    answerTags(500);
    EXPECT_EQ(detect({installed}), OllamaStatus::notRunning);
    // 204 also gives notRunning, so a success status other than 200 does not count as running.
    answerTags(204);
    EXPECT_EQ(detect({installed}), OllamaStatus::notRunning);
}

TEST_F(LocalModelServiceTest, AnOllamaThatNeverAnswersIsNotRunningAfterTwoSeconds)
{
    const QString installed = touch(dir + QStringLiteral("/ollama"));
    server.setHandler([](const auto&) { return std::nullopt; });
    std::atomic<bool> done{false};
    OllamaStatus status = OllamaStatus::running;
    // A plain std::thread is used here, so the test itself must make the clock wait end before it
    // joins.
    std::thread worker([&] {
        status = LocalModelService::detectOllama({installed}, tagsURL, session);
        done = true;
    });
    EXPECT_TRUE(test::runUntil([&] { return clock.waiters() == 1; }));
    // The Ollama probe waits 2,000 ms; at 1,999 ms it is still pending, and one more millisecond
    // ends it as notRunning.
    EXPECT_EQ(clock.lastWaitMs, 2'000);
    clock.advance(1'999);
    test::processEvents();
    EXPECT_FALSE(done);
    clock.advance(1);
    EXPECT_TRUE(test::runUntil([&] { return done.load(); }));
    // Makes sure the worker cannot stay blocked on the clock if the wait above failed, so join
    // always returns.
    while (!done)
        clock.advance(60'000);
    worker.join();
    EXPECT_EQ(status, OllamaStatus::notRunning);
}

TEST_F(LocalModelServiceTest, DefaultPathsKeepTheMacLocationsAndAddLinuxOnes)
{
    EXPECT_EQ(LocalModelService::defaultOllamaPaths(),
              (QStringList{"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama"}));
    EXPECT_EQ(LocalModelService::defaultLMStudioPaths(),
              (QStringList{"/Applications/LM Studio.app", QDir::homePath() + "/.lmstudio"}));
    EXPECT_EQ(LocalModelService::defaultOllamaTagsURL().toString(), QStringLiteral("http://localhost:11434/api/tags"));

    // HOME is the test's sandbox.
    EXPECT_FALSE(LocalModelService::detectLMStudio());
    QDir().mkpath(QDir::homePath() + QStringLiteral("/.lmstudio"));
    EXPECT_TRUE(LocalModelService::detectLMStudio());
}

TEST_F(LocalModelServiceTest, RefreshProbesOnlyWhenTheAiKindIsLocal)
{
    const QString installed = touch(dir + QStringLiteral("/ollama"));
    const QString lmStudio = dir + QStringLiteral("/lmstudio");
    QDir().mkpath(lmStudio);
    answerTags(200);
    LocalModelService service(defaults, session, {installed}, {missing, lmStudio}, tagsURL);
    int finished = 0;
    QObject::connect(&service, &LocalModelService::refreshFinished, [&] { ++finished; });

    // An unset kind, "Local" with a capital L and "cloud" all skip probing: no request, no
    // refreshFinished signal, and the statuses keep their initial values.
    for (const char* kind : {"", "Local", "cloud"}) {
        if (*kind)
            defaults.setString(QStringLiteral("summaries.aiKind"), QString::fromUtf8(kind));
        service.refresh();
        test::processEvents();
        EXPECT_EQ(service.ollamaStatus(), OllamaStatus::notInstalled) << kind;
        EXPECT_FALSE(service.lmStudioInstalled()) << kind;
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(finished, 0);

    defaults.setString(QStringLiteral("summaries.aiKind"), QStringLiteral("local"));
    int statusChanged = 0;
    QObject::connect(&service, &LocalModelService::ollamaStatusChanged, [&] { ++statusChanged; });
    // Refresh finishes asynchronously, so the test waits for the signal; the status moves from
    // notInstalled to running, which fires ollamaStatusChanged exactly once.
    service.refresh();
    ASSERT_TRUE(test::runUntil([&] { return finished == 1; }));
    EXPECT_EQ(service.ollamaStatus(), OllamaStatus::running);
    EXPECT_TRUE(service.lmStudioInstalled());
    EXPECT_EQ(statusChanged, 1);

    answerTags(503);
    service.refresh();
    ASSERT_TRUE(test::runUntil([&] { return finished == 2; }));
    EXPECT_EQ(service.ollamaStatus(), OllamaStatus::notRunning);
    EXPECT_EQ(toString(service.ollamaStatus()), QStringLiteral("notRunning"));
}
