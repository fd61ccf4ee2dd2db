/*
 * Table-driven checks of the pure helpers behind the language model back ends. They cover the
 * dictation cleanup prompts, temperatures and token budgets per level; which text a title request
 * sends; title extraction from a raw reply; removal of thinking blocks and end tokens; and
 * LanguageModelError descriptions and equality. No server, clock or thread is involved.
 */
#include "core/llm/LanguageModelDictationCleanupRequest.h"
#include "core/llm/LanguageModelError.h"
#include "core/llm/LanguageModelTitleRequest.h"
#include "core/llm/SummarizationService.h"

#include <gtest/gtest.h>

using namespace kelvara;
using A = DictationCleanupAggressiveness;

namespace {
// Every level's system prompt is kHead, then that level's sentence, then kTail, which starts with
// a newline.
const QString kHead = QStringLiteral("Clean up dictated text for direct insertion.\n");
const QString kTail = QStringLiteral(
    "\nPreserve the original meaning exactly. Do not summarize, add facts, remove intended details, change names, "
    "change numbers, or change dates.\nReturn only the cleaned text with no labels, quotes, markdown, explanations, "
    "or alternatives.");
} // namespace

TEST(DictationCleanupRequest, SystemPromptAndTemperaturePerLevel)
{
    struct Case {
        A level;
        const char* sentence;
        double temperature;
        bool callsModel;
    };
    // Off still has a prompt and a 0.2 temperature but does not call the model; light, standard
    // and heavy use 0.1, 0.15 and 0.2.
    const Case cases[] = {
        {A::off, "Do not rewrite the text. Return it unchanged.", 0.2, false},
        {A::light,
         "Use light cleanup: make the smallest edits needed for readability. Remove only obvious filler words, repair "
         "basic grammar, punctuation, and capitalization, and keep the speaker's wording and cadence.",
         0.1, true},
        {A::standard,
         "Use standard cleanup: remove filler words, repeated words, and false starts when they do not affect meaning. "
         "Fix grammar, capitalization, punctuation, and spacing while preserving the original wording where possible.",
         0.15, true},
        {A::heavy,
         "Use heavy cleanup: polish dictated speech into clear written prose. Remove distracting filler words, "
         "repetitions, and false starts, and fix grammar, capitalization, punctuation, and sentence boundaries while "
         "preserving every intended detail.",
         0.2, true},
    };
    for (const Case& c : cases) {
        const LanguageModelDictationCleanupRequest request(QStringLiteral("um so yeah"), c.level);
        EXPECT_EQ(request.systemPrompt(), kHead + QString::fromUtf8(c.sentence) + kTail) << int(c.level);
        EXPECT_DOUBLE_EQ(request.temperature(), c.temperature) << int(c.level);
        EXPECT_EQ(request.shouldCallModel(), c.callsModel) << int(c.level);
        EXPECT_EQ(request.userPrompt(), QStringLiteral("Dictated text:\num so yeah"));
    }
}

TEST(DictationCleanupRequest, MaximumResponseTokensCountsPerceivedCharacters)
{
    struct Case {
        QString text;
        int tokens;
    };
    // "é" as e + combining accent and a family emoji are one character each.
    const QString combining = QStringLiteral("e\u0301");
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The cases fit 64 plus the perceived character count divided by three, rounded down, capped
    // at 2048: 2 characters give 64, 3 give 65, 5,951 give 64+1983=2047, and 6,000 would give 2064
    // but stay at 2048. Five family emoji take 40 UTF-16 units yet count as 5 characters, giving
    // 65.
    const Case cases[] = {
        {QString(), 64},
        {QStringLiteral("ab"), 64},
        {QStringLiteral("abc"), 65},
        {QString(5951, u'x'), 2047},
        {QString(5952, u'x'), 2048},
        {QString(6000, u'x'), 2048},
        {combining.repeated(3), 65},
        {family.repeated(5), 65},
        {combining.repeated(2), 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageModelDictationCleanupRequest(c.text, A::standard).maximumResponseTokens(), c.tokens)
            << c.text.size();
}

TEST(TitleRequest, ChoosesSummaryOverTranscriptAndTrims)
{
    using R = LanguageModelTitleRequest;
    struct Case {
        R request;
        std::optional<QString> sent;
    };
    // A summary that is not blank after trimming wins over the transcript; otherwise the trimmed
    // transcript is sent; if both are absent or blank, nothing is sent. Trimming also removes an
    // em space and a no-break space.
    const Case cases[] = {
        {R{QStringLiteral("  the transcript \n"), QStringLiteral("   ")}, QStringLiteral("the transcript")},
        {R{QStringLiteral("the transcript"), QStringLiteral("\tthe summary\n")}, QStringLiteral("the summary")},
        {R{QStringLiteral("the transcript"), std::nullopt}, QStringLiteral("the transcript")},
        {R{QString(), std::nullopt}, std::nullopt},
        {R{QStringLiteral(" \n\t "), QStringLiteral(" ")}, std::nullopt},
        {R{std::nullopt, std::nullopt}, std::nullopt},
        {R{std::nullopt, QStringLiteral("\u2003summary\u00A0")}, QStringLiteral("summary")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.request.textToSend(), c.sent) << c.request.transcriptText.value_or("<none>").toStdString();
}

TEST(TitleCleaning, KeepsFirstEightWordsWithoutQuotes)
{
    struct Case {
        const char* reply;
        const char* title;
    };
    // Thinking blocks and end tokens are removed, one outer pair of double or single quotes is
    // dropped, and runs of spaces, tabs and newlines collapse to single spaces. The first eight
    // words are kept; quotes inside the title stay.
    const Case cases[] = {
        {"\"One two three four five six seven eight nine ten\"", "One two three four five six seven eight"},
        {"  'Quarterly   budget\treview'\n", "Quarterly budget review"},
        {"<think>pick something</think>\n\"Hiring plan sync\"", "Hiring plan sync"},
        {"Roadmap\nplanning\n\nsession", "Roadmap planning session"},
        {"<think>only thinking</think>", ""},
        {"\"\"", ""},
        {"Title with \"inner\" quotes", "Title with \"inner\" quotes"},
        {"Design review<|im_end|>", "Design review"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(titleFromReply(QString::fromUtf8(c.reply)), QString::fromUtf8(c.title)) << c.reply;
}

TEST(ReplyCleaning, RemovesThinkingBlocksAndEndTokens)
{
    struct Case {
        const char* reply;
        const char* cleaned;
    };
    // Only complete lowercase <think>…</think> blocks are removed; a stray closing tag, an
    // unclosed opening tag or uppercase tags stay as text. End tokens and [BLANK_AUDIO] are
    // removed anywhere, and only the ends are trimmed, so "one  two" keeps its inner double space.
    const Case cases[] = {
        {"<think>a</think>Answer", "Answer"},
        {"<think>a</think> one <think>b</think> two ", "one  two"},
        {"text </think> more", "text </think> more"},
        {"  </think>Answer  ", "</think>Answer"},
        {"<think>a</think>keep <think>unclosed and rest", "keep <think>unclosed and rest"},
        {"<THINK>a</THINK>Answer", "<THINK>a</THINK>Answer"},
        {"Hello <|im_end|> ", "Hello"},
        {" <|endoftext|> ", ""},
        {"a<|end|>b<|im_end|>c<|endoftext|>d", "abcd"},
        {"[BLANK_AUDIO]", ""},
        {"[BLANK_AUDIO] hi [BLANK_AUDIO]", "hi"},
        {"<think></think>", ""},
        {"\n\n<think>\nreasoning\n</think>\n\nFinal text\n", "Final text"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SummarizationService::stripThinkingBlocks(QString::fromUtf8(c.reply)), QString::fromUtf8(c.cleaned))
            << c.reply;
}

TEST(LanguageModelError, DescriptionsAndEquality)
{
    EXPECT_EQ(LanguageModelError::unavailable(QStringLiteral("No model.")).description(), QStringLiteral("No model."));
    EXPECT_EQ(LanguageModelError::unsupportedCapability(QStringLiteral("Streaming")).description(),
              QStringLiteral("Streaming is not available in this language model."));
    EXPECT_EQ(LanguageModelError::invalidResponse(QStringLiteral("bad JSON")).description(),
              QStringLiteral("The language model returned an invalid response: bad JSON"));
    EXPECT_EQ(LanguageModelError::emptyResponse().description(),
              QStringLiteral("The language model returned an empty response."));
    // Equality compares both the kind and the message, so the same kind with a different message,
    // or a different kind, is unequal.
    EXPECT_EQ(LanguageModelError::unavailable(QStringLiteral("a")), LanguageModelError::unavailable(QStringLiteral("a")));
    EXPECT_FALSE(LanguageModelError::unavailable(QStringLiteral("a")) == LanguageModelError::unavailable(QStringLiteral("b")));
    EXPECT_FALSE(LanguageModelError::emptyResponse() == LanguageModelError::unavailable(QString()));
    const LanguageModelError error = LanguageModelError::emptyResponse();
    EXPECT_STREQ(error.what(), "The language model returned an empty response.");
}
