/*
 * Checks how SummarizationService picks a language model back end from the database.
 * lmStudioEndpoint turns an optional provider row into a model name and base URL, falling back to
 * defaults. configuredLanguageModel reads the notes engine setting and the active provider row and
 * returns either the on-device model or an LMStudioLanguageModel. The fixture edits the
 * app_settings and ai_providers tables through the database's write callback, then reads the
 * chosen back end back.
 */
#include "core/llm/FoundationModelsLanguageModel.h"
#include "core/llm/LMStudioLanguageModel.h"
#include "core/llm/SummarizationService.h"
#include "core/store/AppSetting.h"
#include "core/store/DatabaseManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace kelvara;
using Endpoint = SummarizationService::LMStudioEndpoint;

namespace {

// Builds a custom-type provider with a fresh id, active unless told otherwise.
AIProvider provider(const char* name, std::optional<QString> baseURL, const char* model = "qwen3-8b", bool active = true)
{
    AIProvider p;
    p.id = QUuid::createUuid();
    p.name = QString::fromUtf8(name);
    p.type = ProviderType::custom;
    p.model_name = QString::fromUtf8(model);
    p.base_url = std::move(baseURL);
    p.is_active = active;
    return p;
}

// The endpoint expected whenever no provider row is used.
const Endpoint kDefaults{QStringLiteral("local-model"), QUrl(QStringLiteral("http://localhost:1234/v1"))};

class BackEndChoiceTest : public ::testing::Test {
protected:
    BackEndChoiceTest() { manager.initializeDatabase(); }

    void setEngine(std::optional<NotesEngine> engine)
    {
        manager.database()->write([&](SQLite::Database& db) {
            // Deleting the settings rows leaves no saved engine, so the defaults apply.
            if (!engine) {
                db.exec("DELETE FROM app_settings");
                return;
            }
            AppSetting setting = AppSetting::load(db);
            setting.notesEngine = *engine;
            setting.save(db);
        });
    }
    void replaceProviders(const std::vector<AIProvider>& rows)
    {
        manager.database()->write([&](SQLite::Database& db) {
            db.exec("DELETE FROM ai_providers");
            for (const AIProvider& row : rows)
                row.insert(db);
        });
    }
    std::shared_ptr<LanguageModel> choice() { return SummarizationService::configuredLanguageModel(*manager.database()); }
    std::optional<Endpoint> lmStudio()
    {
        // Gives nullopt when the chosen back end is not LM Studio, so comparisons against an
        // endpoint then fail.
        auto model = std::dynamic_pointer_cast<LMStudioLanguageModel>(choice());
        if (!model)
            return std::nullopt;
        return Endpoint{model->modelName(), model->baseURL()};
    }

    DatabaseManager manager{test::makeTempDir(QStringLiteral("db"))};
};

} // namespace

TEST(LMStudioEndpoint, RowIsUsedWhenItNamesLMStudioOrItsLoopbackPort)
{
    const QString loopback = QStringLiteral("http://127.0.0.1:1234/v1");
    struct Case {
        std::optional<AIProvider> row;
        Endpoint endpoint;
    };
    // A row is used when its name mentions LM Studio in any letter case, or when its URL is one of
    // the loopback forms shown; Ollama's port 11434 and an uppercase LOCALHOST host fall back to
    // defaults. The model name is kept as stored, untrimmed. The URL is trimmed, and when it is
    // missing, blank or not a valid URL, the default URL is used but the row's model is kept.
    const Case cases[] = {
        {std::nullopt, kDefaults},
        {provider("My LM STUDIO box", QStringLiteral("  http://127.0.0.1:1234/v1 \n")), {QStringLiteral("qwen3-8b"), QUrl(loopback)}},
        {provider("Work server", QStringLiteral("http://localhost:1234/api")), {QStringLiteral("qwen3-8b"), QUrl(QStringLiteral("http://localhost:1234/api"))}},
        {provider("Work server", QStringLiteral("http://127.0.0.1:12345/v1")), {QStringLiteral("qwen3-8b"), QUrl(QStringLiteral("http://127.0.0.1:12345/v1"))}},
        {provider("Local (Ollama)", QStringLiteral("http://127.0.0.1:11434/v1"), "local-default"), kDefaults},
        {provider("Work server", QStringLiteral("http://LOCALHOST:1234/v1")), kDefaults},
        {provider("lm studio", std::nullopt, " Model As Stored "), {QStringLiteral(" Model As Stored "), kDefaults.baseURL}},
        {provider("Work server", std::nullopt), kDefaults},
        {provider("LM Studio", QStringLiteral("http://127.0.0.1:1234/v1 with spaces")), {QStringLiteral("qwen3-8b"), kDefaults.baseURL}},
        {provider("LM Studio", QStringLiteral("   ")), {QStringLiteral("qwen3-8b"), kDefaults.baseURL}},
        {provider("LM Studio", QStringLiteral("http://192.168.1.20:1234/v1")), {QStringLiteral("qwen3-8b"), QUrl(QStringLiteral("http://192.168.1.20:1234/v1"))}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SummarizationService::lmStudioEndpoint(c.row), c.endpoint)
            << (c.row ? c.row->name.toStdString() + " " + c.row->base_url.value_or("<none>").toStdString() : "<no row>");
    }
}

TEST_F(BackEndChoiceTest, OnDeviceUnlessTheEngineIsLMStudio)
{
    replaceProviders({provider("LM Studio", QStringLiteral("http://127.0.0.1:1234/v1"))});
    // The on-device engine wins even though an LM Studio provider row exists.
    setEngine(NotesEngine::appleOnDevice);
    auto model = choice();
    ASSERT_TRUE(model);
    EXPECT_TRUE(std::dynamic_pointer_cast<FoundationModelsLanguageModel>(model));
    EXPECT_EQ(model->providerName(), QStringLiteral("Apple Intelligence"));

    setEngine(std::nullopt); // no settings row: the defaults' on-device engine
    EXPECT_TRUE(std::dynamic_pointer_cast<FoundationModelsLanguageModel>(choice()));

    setEngine(NotesEngine::lmStudio);
    EXPECT_EQ(lmStudio(), (Endpoint{QStringLiteral("qwen3-8b"), QUrl(QStringLiteral("http://127.0.0.1:1234/v1"))}));
    // Each call builds a new back end, so two calls never return the same pointer.
    EXPECT_NE(choice(), choice()); // a new back end at each call
}

TEST_F(BackEndChoiceTest, LMStudioEngineReadsTheActiveProvider)
{
    setEngine(NotesEngine::lmStudio);
    // The seeded provider (Ollama's port) gives the defaults.
    EXPECT_EQ(lmStudio(), kDefaults);

    replaceProviders({});
    EXPECT_EQ(lmStudio(), kDefaults);

    // An inactive row is ignored, so the defaults apply even though it names LM Studio.
    replaceProviders({provider("LM Studio", QStringLiteral("http://127.0.0.1:1234/v1"), "inactive-model", false)});
    EXPECT_EQ(lmStudio(), kDefaults);

    replaceProviders({provider("Lm Studio", QStringLiteral(" http://127.0.0.1:1234/v1\t"), "gemma-3")});
    EXPECT_EQ(lmStudio(), (Endpoint{QStringLiteral("gemma-3"), QUrl(QStringLiteral("http://127.0.0.1:1234/v1"))}));

    // The URL text is not valid, so the default URL is used while the row's model name is kept.
    replaceProviders({provider("LM Studio", QStringLiteral("http://127.0.0.1:1234/v1 <bad>"), "gemma-3")});
    EXPECT_EQ(lmStudio(), (Endpoint{QStringLiteral("gemma-3"), kDefaults.baseURL}));
}

TEST_F(BackEndChoiceTest, AFailedReadReachesTheCaller)
{
    // With the providers table gone, the read fails and the exception reaches the caller instead
    // of falling back to defaults.
    manager.database()->write([](SQLite::Database& db) { db.exec("DROP TABLE ai_providers"); });
    EXPECT_THROW(choice(), std::exception);
}
