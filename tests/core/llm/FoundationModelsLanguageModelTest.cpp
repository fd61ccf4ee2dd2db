/*
 * Tests how platform availability reasons become user messages and an optional settings link, and
 * how the real checker and model behave in this build. FoundationModelsLanguageModel is then
 * exercised against a fake system model that records sessions, calls, instructions and warm-ups.
 * The cases cover title derivation and its prompt, response cleanup, the mapping of generation
 * errors, one session per request, and warm-up sessions that keep only the latest alive.
 */
#include "core/llm/AppleIntelligenceAvailability.h"
#include "core/llm/AppleIntelligenceAvailabilityChecker.h"
#include "core/llm/FoundationModelsLanguageModel.h"
#include "core/llm/LanguageModelError.h"
#include "platform/llm/FakeSystemLanguageModel.h"
#include "platform/llm/GenerationError.h"

#include <gtest/gtest.h>

using namespace kelvara;
using Reason = SystemLanguageModelUnavailableReason;
using A = DictationCleanupAggressiveness;

namespace {

// The settings link expected for cases that offer one, also compared with the checker's
// settingsURL.
const QUrl kSettings(QStringLiteral("x-apple.systempreferences:com.apple.Siri-Settings.extension"));
// The message expected when the platform reports the model not enabled.
const QString kTurnedOff = QStringLiteral("The on-device language model is turned off. Turn it on in your desktop's settings.");

// The description defaults to empty, which the Kind::other cases rely on to reach the fallback
// message.
SystemLanguageModelAvailability unavailable(Reason::Kind kind, const char* description = "")
{
    return SystemLanguageModelAvailability::unavailable({kind, QString::fromUtf8(description)});
}

// Returns the LanguageModelError that f throws. If nothing is thrown, it records a failure and
// returns a placeholder error so that the caller's comparison fails too. Exceptions of other types
// pass through unchanged.
template <class F>
LanguageModelError languageModelErrorOf(F&& f)
{
    try {
        f();
    } catch (const LanguageModelError& error) {
        return error;
    }
    ADD_FAILURE() << "no LanguageModelError";
    return LanguageModelError::invalidResponse(QStringLiteral("none thrown"));
}

} // namespace

TEST(AppleIntelligenceAvailability, MapsEveryReasonToItsMessageAndLink)
{
    // link tells whether a settings URL is expected alongside the message.
    struct Case {
        SystemLanguageModelAvailability platform;
        const char* message;
        bool link;
    };
    // For Kind::other, the message is chosen from keywords in the description. An unmatched or
    // empty description falls back to the generic message with no link.
    const Case cases[] = {
        {unavailable(Reason::Kind::deviceNotEligible),
         "No language model on this computer. A local LM Studio server can do this instead.",
         false},
        {unavailable(Reason::Kind::appleIntelligenceNotEnabled), "The on-device language model is turned off. Turn it on in your desktop's settings.", true},
        {unavailable(Reason::Kind::modelNotReady), "The on-device language model is unavailable or still downloading.", true},
        {unavailable(Reason::Kind::other, "unsupportedRegion"), "The on-device language model is unavailable in your current region.", false},
        // "region" is tested before "model".
        {unavailable(Reason::Kind::other, "modelRegionLocked"), "The on-device language model is unavailable in your current region.", false},
        {unavailable(Reason::Kind::other, "assetsDownloading"), "The on-device language model is unavailable or still downloading.", true},
        {unavailable(Reason::Kind::other, "ModelUpdating"), "The on-device language model is unavailable or still downloading.", true},
        {unavailable(Reason::Kind::other, "batteryLow"), "The on-device language model is currently unavailable.", false},
        {unavailable(Reason::Kind::other, ""), "The on-device language model is currently unavailable.", false},
    };
    // Every case must be unavailable. The message is streamed so that a failure names its case.
    for (const Case& c : cases) {
        const auto availability = appleIntelligenceAvailability(c.platform);
        EXPECT_FALSE(availability.isAvailable());
        EXPECT_EQ(availability.message(), QString::fromUtf8(c.message)) << c.message;
        EXPECT_EQ(availability.systemSettingsURL(), c.link ? std::optional<QUrl>(kSettings) : std::nullopt) << c.message;
    }
    // An available result carries neither a message nor a link.
    const auto available = appleIntelligenceAvailability(SystemLanguageModelAvailability::available());
    EXPECT_TRUE(available.isAvailable());
    EXPECT_EQ(available, AppleIntelligenceAvailability::available());
    EXPECT_FALSE(available.message().has_value());
    EXPECT_FALSE(available.systemSettingsURL().has_value());
}

TEST(AppleIntelligenceAvailability, LinuxHasNoEligibleDevice)
{
    // Here the checker reports the no-device case, with the same text as deviceNotEligible and no
    // link. settingsURL still returns the constant.
    const auto current = AppleIntelligenceAvailabilityChecker::current();
    EXPECT_FALSE(current.isAvailable());
    EXPECT_EQ(current.message(), QStringLiteral("No language model on this computer. A local LM Studio server can do this instead."));
    EXPECT_FALSE(current.systemSettingsURL().has_value());
    EXPECT_EQ(AppleIntelligenceAvailabilityChecker::settingsURL(), kSettings);

    FoundationModelsLanguageModel model(SystemLanguageModel::make(SystemLanguageModel::UseCase::general,
                                                                  SystemLanguageModel::Guardrails::permissiveContentTransformations));
    EXPECT_EQ(model.providerName(), QStringLiteral("Apple Intelligence"));
    EXPECT_EQ(model.modelName(), QStringLiteral("Foundation Models"));
    // The real model fails with kind unavailable, and the checker's message is its payload.
    const auto error = languageModelErrorOf([&] { model.deriveTitle({QStringLiteral("Budget talk"), std::nullopt}); });
    EXPECT_EQ(error.kind(), LanguageModelError::Kind::unavailable);
    EXPECT_EQ(error.payload(), *current.message());
    // Level off hands the text back without consulting availability, while light throws.
    EXPECT_EQ(model.cleanupDictation(QStringLiteral("keep me"), A::off), QStringLiteral("keep me"));
    EXPECT_THROW(model.cleanupDictation(QStringLiteral("um hi"), A::light), LanguageModelError);
    model.prewarmDictationCleanup({QStringLiteral("x"), A::heavy}); // does nothing, never throws
}

TEST(FoundationModelsLanguageModel, TitleAsksANewSessionWithTheTitlePrompt)
{
    auto fake = std::make_shared<FakeSystemLanguageModel>();
    // The responder answers with ten quoted words. The result has the quotes removed and keeps
    // only the first eight words.
    fake->setResponder([](const auto&) { return QStringLiteral("\"One two three four five six seven eight nine ten\""); });
    FoundationModelsLanguageModel model(fake);

    // The transcript is trimmed of surrounding spaces and newlines. The second, all-space field
    // adds nothing to the prompt.
    EXPECT_EQ(model.deriveTitle({QStringLiteral("\n  We talked about the budget.  \n"), QStringLiteral("  ")}),
              QStringLiteral("One two three four five six seven eight"));
    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].instructions,
              QStringLiteral("Derive a concise meeting title. Return only the title, no quotes or punctuation-only decoration."));
    EXPECT_EQ(calls[0].prompt, QStringLiteral("Create a specific meeting title of 8 words or fewer from this content:\n\n"
                                              "We talked about the budget."));
    EXPECT_EQ(calls[0].options.temperature, 0.1);
    EXPECT_EQ(calls[0].options.maximumResponseTokens, 24);
    // Each title request opens its own session and releases it when done.
    EXPECT_TRUE(fake->liveSessions().empty()); // the session ended with the request
}

TEST(FoundationModelsLanguageModel, TitleFailures)
{
    auto fake = std::make_shared<FakeSystemLanguageModel>();
    FoundationModelsLanguageModel model(fake);

    // Nothing to send: emptyResponse without a session.
    EXPECT_EQ(languageModelErrorOf([&] { model.deriveTitle({QString(), std::nullopt}); }), LanguageModelError::emptyResponse());
    EXPECT_EQ(fake->sessionsMade(), 0);

    // A reply that is only a think block strips down to nothing, which also gives emptyResponse.
    fake->setResponder([](const auto&) { return QStringLiteral("<think>hmm</think>"); });
    EXPECT_EQ(languageModelErrorOf([&] { model.deriveTitle({QStringLiteral("text"), std::nullopt}); }),
              LanguageModelError::emptyResponse());

    // Unavailability comes first, even for a blank request.
    fake->setAvailability(unavailable(Reason::Kind::appleIntelligenceNotEnabled));
    // Unavailability is checked before blankness, so a blank request reports unavailable rather
    // than emptyResponse.
    EXPECT_EQ(languageModelErrorOf([&] { model.deriveTitle({QString(), std::nullopt}); }),
              LanguageModelError::unavailable(kTurnedOff));
    EXPECT_EQ(appleIntelligenceAvailability(fake->availability()).systemSettingsURL(), kSettings);
    EXPECT_EQ(model.cleanupDictation(QString(), A::off), QString());
    // Only the think-block call reached the model. The unavailable title and the off cleanup made
    // no calls.
    EXPECT_EQ(fake->calls().size(), 1u);
}

TEST(FoundationModelsLanguageModel, GenerationErrorsAreMappedForTitlesAndCleanups)
{
    using K = GenerationError::Kind;
    struct Case {
        K kind;
        // A mapped kind becomes LanguageModelError::unavailable with this text.
        const char* message; // nullptr: passed on unchanged
    };
    const Case cases[] = {
        {K::exceededContextWindowSize, "This transcript is too long for the on-device model to process in one pass."},
        {K::guardrailViolation,
         "The on-device model declined to process this. That's its built-in safety filter being cautious, not "
         "a problem with your meeting. You can try generating again."},
        {K::refusal, "The on-device model declined to generate a response for this content."},
        {K::other, nullptr},
    };
    auto fake = std::make_shared<FakeSystemLanguageModel>();
    FoundationModelsLanguageModel model(fake);
    for (const Case& c : cases) {
        fake->setResponder([kind = c.kind](const auto&) -> QString { throw GenerationError(kind, QStringLiteral("boom")); });
        // Each kind is tried through both the title path and the cleanup path, which must map it
        // the same way.
        for (int cleanup = 0; cleanup < 2; ++cleanup) {
            auto call = [&] {
                if (cleanup)
                    model.cleanupDictation(QStringLiteral("uh hello"), A::standard);
                else
                    model.deriveTitle({QStringLiteral("a long transcript"), std::nullopt});
            };
            if (c.message) {
                EXPECT_EQ(languageModelErrorOf(call), LanguageModelError::unavailable(QString::fromUtf8(c.message)));
            } else {
                try {
                    call();
                    ADD_FAILURE() << "no error";
                } catch (const GenerationError& error) {
                    // The other kind is rethrown with its kind and text intact.
                    EXPECT_EQ(error, GenerationError(K::other, QStringLiteral("boom")));
                }
            }
        }
    }
}

TEST(FoundationModelsLanguageModel, CleanupUsesTheLevelsPromptInASessionOfItsOwn)
{
    auto fake = std::make_shared<FakeSystemLanguageModel>();
    fake->setResponder([](const FakeSystemLanguageModel::Call& call) {
        // Session 1 gets a think block, padding and an end marker, which cleanup strips down to
        // the sentence. Any later session gets only whitespace, which leads to emptyResponse.
        return call.sessionId == 1 ? QStringLiteral("<think>x</think>\n So, hello there. <|im_end|>\n") : QStringLiteral(" \n ");
    });
    FoundationModelsLanguageModel model(fake);

    const LanguageModelDictationCleanupRequest request(QStringLiteral("so um hello there"), A::light);
    EXPECT_EQ(model.cleanupDictation(request.text, request.aggressiveness), QStringLiteral("So, hello there."));
    EXPECT_EQ(languageModelErrorOf([&] { model.cleanupDictation(request); }), LanguageModelError::emptyResponse());

    const auto calls = fake->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Different session ids show that each clean-up opens a session of its own.
    EXPECT_NE(calls[0].sessionId, calls[1].sessionId);
    // Instructions and token cap come from the request. The prompt prefixes the text with a
    // "Dictated text:" line.
    EXPECT_EQ(calls[0].instructions, request.systemPrompt());
    EXPECT_EQ(calls[0].prompt, QStringLiteral("Dictated text:\nso um hello there"));
    EXPECT_EQ(calls[0].options.temperature, 0.1);
    EXPECT_EQ(calls[0].options.maximumResponseTokens, request.maximumResponseTokens());

    // Level off never reaches the model, even with an empty text.
    EXPECT_EQ(model.cleanupDictation(QString(), A::off), QString());
    EXPECT_EQ(fake->calls().size(), 2u);
}

TEST(FoundationModelsLanguageModel, WarmUpKeepsOnlyTheLatestSession)
{
    auto fake = std::make_shared<FakeSystemLanguageModel>();
    {
        FoundationModelsLanguageModel model(fake);
        // An off warm-up creates no session.
        model.prewarmDictationCleanup({QString(), A::off});
        EXPECT_EQ(fake->sessionsMade(), 0);

        model.prewarmDictationCleanup({QString(), A::standard});
        model.prewarmDictationCleanup({QString(), A::heavy});
        // Two warm-ups made sessions 1 and 2, but only 2 is alive: each warm-up replaces the
        // previous one. Entry 1 of the instructions holds the heavy prompt of the latest level.
        EXPECT_EQ(fake->prewarmedSessions(), (std::vector<int>{1, 2}));
        EXPECT_EQ(fake->liveSessions(), (std::vector<int>{2}));
        EXPECT_EQ(fake->sessionInstructions().at(1),
                  LanguageModelDictationCleanupRequest(QString(), A::heavy).systemPrompt());
        EXPECT_TRUE(fake->calls().empty());

        // Clean-ups never use the warm session.
        model.cleanupDictation(QStringLiteral("hi"), A::heavy);
        // The clean-up opens a fresh session 3 rather than using warm session 2.
        EXPECT_EQ(fake->calls().at(0).sessionId, 3);

        fake->setAvailability(unavailable(Reason::Kind::modelNotReady));
        model.prewarmDictationCleanup({QString(), A::light});
        // While the model is unavailable, a warm-up makes no session and leaves session 2 alive.
        EXPECT_EQ(fake->sessionsMade(), 3);
        EXPECT_EQ(fake->liveSessions(), (std::vector<int>{2}));
    }
    // Destroying the model releases its warm session.
    EXPECT_TRUE(fake->liveSessions().empty()); // released with the back end
}
