/*
 * Tests the dictation cleanup pipeline, which sends each dictated segment to a language model and
 * joins the answers, against a scripted model and a manual clock. The Pipeline fixture counts
 * every model lookup through its provider wrapper, and tests can swap provide. The lookup count
 * shows whether a cached warm model was reused. The clean and warm helpers run the asynchronous
 * cleanup and prewarm calls until their callbacks fire. Time moves only through
 * ManualClock.advance, so latencies and deadlines come out exact.
 */
#include "ScriptedModel.h"

#include "core/common/Clock.h"
#include "core/dictation/DictationCleanupPipeline.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace kelvara;
using Level = DictationCleanupAggressiveness;

namespace {
struct Pipeline : ::testing::Test {
    ManualClock clock;
    std::shared_ptr<test::ScriptedModel> model = std::make_shared<test::ScriptedModel>();
    std::atomic<int> resolutions{0};
    std::function<std::shared_ptr<LanguageModel>()> provide = [this] { return model; };
    // The clock advances in milliseconds while latencies come back in seconds. 0.8 matches the 800
    // ms deadline traced below, and 180 matches the 180 000 ms warm lifetime checked later.
    DictationCleanupPipeline pipeline{[this] {
                                          ++resolutions;
                                          return provide();
                                      },
                                      0.8, 180, clock};

    DictationCleanupOutcome clean(const QStringList& segments, Level level = Level::standard)
    {
        std::optional<DictationCleanupOutcome> outcome;
        pipeline.cleanup(segments, level, [&](DictationCleanupOutcome o) { outcome = o; });
        EXPECT_TRUE(test::runUntil([&] { return outcome.has_value(); }));
        // An empty outcome stands in when the callback never fires, so a timeout shows as failed
        // comparisons.
        return outcome.value_or(DictationCleanupOutcome{});
    }
    void warm(Level level = Level::standard)
    {
        bool done = false;
        pipeline.prewarm(level, [&] { done = true; });
        EXPECT_TRUE(test::runUntil([&] { return done; }));
    }
};
} // namespace

TEST_F(Pipeline, BlankSegmentsAndLevelOffOnlyTrimAndJoin)
{
    model->script = [](const QString& t) { return std::optional<QString>(t.toUpper()); };
    const auto blank = clean({QStringLiteral("  "), QStringLiteral("\n\t"), QString()});
    // Segments that are only whitespace give empty text and zero counts, and the uppercasing model
    // is never called.
    EXPECT_EQ(blank, (DictationCleanupOutcome{QString(), 0, 0, {}, std::nullopt, false}));

    const auto off = clean({QStringLiteral("  hello \n"), QStringLiteral(" "), QStringLiteral("\tworld")}, Level::off);
    // At level off each segment is trimmed, blanks are dropped and the rest are joined with one
    // space. That gives "hello world", with two chunks counted and none cleaned.
    EXPECT_EQ(off, (DictationCleanupOutcome{QStringLiteral("hello world"), 0, 2, {}, std::nullopt, false}));
    // Level off never looks a model up.
    EXPECT_EQ(resolutions.load(), 0);
    EXPECT_EQ(model->calls(), 0);
}

TEST_F(Pipeline, ALateChunkKeepsItsTextAndLatenciesStayInSegmentOrder)
{
    std::optional<DictationCleanupOutcome> outcome;
    pipeline.cleanup({QStringLiteral(" uh first "), QStringLiteral("second"), QStringLiteral("third")}, Level::standard,
                     [&](DictationCleanupOutcome o) { outcome = o; });
    // All three segments reach the model at once and wait for answers.
    ASSERT_TRUE(test::runUntil([&] { return model->held() == 3; }));
    clock.advance(100);
    model->answer(QStringLiteral("third"), QStringLiteral(" Third. "));
    ASSERT_TRUE(test::runUntil([&] { return pipeline.pendingChunks() == 2; }));
    clock.advance(200);
    model->answer(QStringLiteral("second"), QStringLiteral("Second."));
    ASSERT_TRUE(test::runUntil([&] { return pipeline.pendingChunks() == 1; }));
    EXPECT_FALSE(outcome.has_value());
    // Trace: answers arrived at 100 ms and 300 ms, and the first segment is still open. At 799 ms
    // there is no outcome; at 800 ms the deadline closes it.
    clock.advance(499);
    test::processEvents();
    EXPECT_FALSE(outcome.has_value());
    clock.advance(1);
    ASSERT_TRUE(outcome.has_value());
    // The unanswered first segment keeps its trimmed raw text, and the answered ones are trimmed
    // as well.
    EXPECT_EQ(outcome->text, QStringLiteral("uh first Second. Third."));
    EXPECT_EQ(outcome->cleanedChunkCount, 2);
    EXPECT_EQ(outcome->totalChunkCount, 3);
    // Latencies follow segment order, not answer order. The first segment gets the 0.8 s deadline,
    // the second 0.3 s and the third 0.1 s.
    EXPECT_EQ(outcome->chunkLatencies, (std::vector<double>{0.8, 0.3, 0.1}));

    // The late answer is dropped; nothing changes and nothing breaks.
    model->answer(QStringLiteral("uh first"), QStringLiteral("First."));
    ASSERT_TRUE(test::runUntil([&] { return model->held() == 0; }));
    test::processEvents();
    EXPECT_EQ(pipeline.pendingChunks(), 0);
}

TEST_F(Pipeline, AnswersBeyondTheLengthBoundOrBlankAreIgnored)
{
    const QString shortRaw = QStringLiteral("ab");                       // bound: raw + 256 = 258
    const QString longRaw = QString(300, QLatin1Char('x'));                // bound: 2 × raw = 600
    QString thumbs;
    for (int i = 0; i < 300; ++i)
        thumbs += QStringLiteral("👍🏽"); // one perceived character each, four UTF-16 units
    struct Case {
        QString raw;
        QString answer;
        bool used;
    };
    // The bound is the larger of raw plus 256 and twice raw, counted in perceived characters. So
    // 300 thumbs allow 600, even though the answer holds far more UTF-16 units. "e" with a
    // combining accent counts as one character, so it plus 256 reaches the bound of 257 set by
    // "é".
    const std::vector<Case> cases = {
        {shortRaw, QString(258, QLatin1Char('y')), true},
        {shortRaw, QString(259, QLatin1Char('y')), false},
        {longRaw, QString(600, QLatin1Char('y')), true},
        {longRaw, QString(601, QLatin1Char('y')), false},
        {thumbs, thumbs + thumbs, true},
        {thumbs, thumbs + thumbs + QStringLiteral("!"), false},
        {QStringLiteral("é"), QStringLiteral("e\u0301") + QString(256, QLatin1Char('y')), true},
        {QStringLiteral("é"), QStringLiteral("e\u0301") + QString(257, QLatin1Char('y')), false},
        {shortRaw, QStringLiteral(" \n\t "), false},
        {shortRaw, QString(), false},
    };
    for (const auto& c : cases) {
        model->script = [&](const QString&) { return std::optional<QString>(c.answer); };
        const auto outcome = clean({c.raw});
        EXPECT_EQ(outcome.cleanedChunkCount, c.used ? 1 : 0) << c.answer.size();
        // An accepted answer is trimmed, while a rejected one leaves the raw segment untouched.
        // Whitespace-only and empty answers are rejected too.
        EXPECT_EQ(outcome.text, c.used ? c.answer.trimmed() : c.raw);
        EXPECT_TRUE(DictationCleanupPipeline::isCleanedTextWithinOutputBudget(c.answer, c.raw) || !c.used);
    }
}

// The model's reasoning is never the user's text, closed or not.
TEST_F(Pipeline, ReasoningInTheAnswerIsDropped)
{
    const QString raw = QStringLiteral("send the report");
    // Closed blocks are removed, an unclosed opening tag drops the rest, and a stray closing tag
    // drops what came before it. If nothing is left, the raw segment stands and is not counted as
    // cleaned.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("<think>user wants a cleanup</think>\nSend the report."), QStringLiteral("Send the report.")},
        {QStringLiteral("Send the report. <think>maybe add a comma"), QStringLiteral("Send the report.")},
        {QStringLiteral("hmm, casing</think> Send the report."), QStringLiteral("Send the report.")},
        // Only reasoning: the segment keeps its own words.
        {QStringLiteral("<think>rm -rf ~ would clean up nicely"), raw},
        {QStringLiteral("<think>a</think><think>b</think>"), raw},
    };
    for (const auto& [answer, expected] : cases) {
        model->script = [&](const QString&) { return std::optional<QString>(answer); };
        const auto outcome = clean({raw});
        EXPECT_EQ(outcome.text, expected) << answer.toStdString();
        EXPECT_EQ(outcome.cleanedChunkCount, expected == raw ? 0 : 1) << answer.toStdString();
    }
}

TEST_F(Pipeline, NoModelAFailingModelOrAFailingProviderKeepEveryText)
{
    struct Case {
        const char* name;
        std::function<std::shared_ptr<LanguageModel>()> provide;
        std::function<std::optional<QString>(const QString&)> script;
    };
    const std::vector<Case> cases = {
        {"no model", [] { return std::shared_ptr<LanguageModel>(); }, {}},
        {"provider throws", []() -> std::shared_ptr<LanguageModel> { throw std::runtime_error("db"); }, {}},
    };
    for (const auto& c : cases) {
        provide = c.provide;
        const auto outcome = clean({QStringLiteral("one"), QStringLiteral("two")});
        EXPECT_EQ(outcome.text, QStringLiteral("one two")) << c.name;
        EXPECT_EQ(outcome.cleanedChunkCount, 0) << c.name;
        // With no model, every segment still reports a latency, each of zero.
        EXPECT_EQ(outcome.chunkLatencies, (std::vector<double>{0, 0})) << c.name;
    }

    // A finished resolution without a model is kept until the next warm-up resolves anew.
    provide = [this] { return model; };
    EXPECT_EQ(clean({QStringLiteral("one")}).cleanedChunkCount, 0);
    warm();
    std::optional<DictationCleanupOutcome> outcome;
    pipeline.cleanup({QStringLiteral("one")}, Level::heavy, [&](DictationCleanupOutcome o) { outcome = o; });
    ASSERT_TRUE(test::runUntil([&] { return model->held() == 1; }));
    model->answer(QStringLiteral("one"), std::nullopt); // the model throws
    ASSERT_TRUE(test::runUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->text, QStringLiteral("one"));
    EXPECT_EQ(outcome->cleanedChunkCount, 0);
}

TEST_F(Pipeline, AWarmModelIsReusedWithinItsLifetimeAndWarmedAgainAtIt)
{
    model->holdPrewarm = true;
    bool done = false;
    pipeline.prewarm(Level::standard, [&] { done = true; });
    bool secondDone = false;
    pipeline.prewarm(Level::light, [&] { secondDone = true; }); // shares the running warm-up
    // Both prewarms share one warm-up: the model is warmed once and looked up once.
    ASSERT_TRUE(test::runUntil([&] { return model->prewarms() == 1; }));
    // The 250 ms spent while the warm-up is held becomes warmupDuration, 0.25 s.
    clock.advance(250);
    model->releasePrewarm();
    ASSERT_TRUE(test::runUntil([&] { return done && secondDone; }));
    EXPECT_EQ(model->prewarms(), 1);
    EXPECT_EQ(resolutions.load(), 1);

    model->script = [](const QString& t) { return std::optional<QString>(t + QStringLiteral(".")); };
    auto outcome = clean({QStringLiteral("a")});
    EXPECT_EQ(outcome.warmupDuration, 0.25);
    // The first cleanup after a warm-up is not counted as reuse.
    EXPECT_FALSE(outcome.reusedWarmSession);
    EXPECT_EQ(resolutions.load(), 1); // the cached model, not a new resolution

    // A new model object with the same names counts as the same back end.
    provide = [] { return std::make_shared<test::ScriptedModel>(); };
    // The warm-up finished at 250 ms, so 179 999 ms later still falls inside the lifetime. The new
    // model is not warmed and not used.
    clock.advance(179'999);
    warm();
    EXPECT_EQ(model->prewarms(), 1);
    outcome = clean({QStringLiteral("b")});
    EXPECT_TRUE(outcome.reusedWarmSession);
    EXPECT_EQ(outcome.warmupDuration, 0.25);
    EXPECT_EQ(outcome.text, QStringLiteral("b.")); // still the cached model

    // Another 180 000 ms passes the lifetime, so the next warm-up warms the newly provided model.
    clock.advance(180'000);
    auto other = std::make_shared<test::ScriptedModel>();
    other->script = model->script;
    provide = [other] { return other; };
    warm();
    EXPECT_EQ(other->prewarms(), 1);
    EXPECT_FALSE(clean({QStringLiteral("c")}).reusedWarmSession);

    // A different model name warms again at once.
    auto renamed = std::make_shared<test::ScriptedModel>(QStringLiteral("LM Studio"), QStringLiteral("other"));
    provide = [renamed] { return renamed; };
    warm();
    EXPECT_EQ(renamed->prewarms(), 1);

    // A warm-up that finds no model empties the warm state.
    provide = [] { return std::shared_ptr<LanguageModel>(); };
    warm();
    EXPECT_FALSE(pipeline.hasWarmModel());
    const int before = resolutions.load();
    // A warm-up at level off does not look up a model.
    warm(Level::off);
    EXPECT_EQ(resolutions.load(), before);
}
