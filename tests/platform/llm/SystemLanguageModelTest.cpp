/*
 * Checks two implementations of SystemLanguageModel. The Linux model, from defaultModel or from
 * make, reports itself unavailable with reason deviceNotEligible; its sessions accept prewarm but
 * throw GenerationError on respond. The fake answers "OK" until a responder is set, numbers its
 * sessions from 1, keeps the ids of live and prewarmed sessions, records each call with its
 * options, and reports whatever availability it is given.
 */
#include "platform/llm/FakeSystemLanguageModel.h"
#include "platform/llm/GenerationError.h"
#include "platform/llm/LinuxSystemLanguageModel.h"

#include <gtest/gtest.h>

using namespace kelvara;

TEST(LinuxSystemLanguageModel, IsNeverAvailableAndNeverAnswers)
{
    for (const auto& model : {SystemLanguageModel::defaultModel(),
                              SystemLanguageModel::make(SystemLanguageModel::UseCase::general,
                                                        SystemLanguageModel::Guardrails::permissiveContentTransformations)}) {
        const auto availability = model->availability();
        EXPECT_FALSE(model->isAvailable());
        ASSERT_TRUE(availability.unavailableReason.has_value());
        EXPECT_EQ(availability.unavailableReason->kind, SystemLanguageModelUnavailableReason::Kind::deviceNotEligible);
        EXPECT_EQ(toString(availability.unavailableReason->kind), QStringLiteral("deviceNotEligible"));
        auto session = model->makeSession(QStringLiteral("instructions"));
        session->prewarm(std::nullopt);
        // Only respond fails: the prewarm before it must not throw.
        EXPECT_THROW(session->respond(QStringLiteral("hi"), {}), GenerationError);
    }
}

TEST(FakeSystemLanguageModel, AnswersFromItsResponderAndTracksSessions)
{
    FakeSystemLanguageModel fake;
    EXPECT_TRUE(fake.isAvailable());
    auto first = fake.makeSession(QStringLiteral("be brief"));
    EXPECT_EQ(first->respond(QStringLiteral("hello"), {}), QStringLiteral("OK"));
    // From here an answer is built from the session's instructions and the prompt, so it shows
    // which session made it.
    fake.setResponder([](const FakeSystemLanguageModel::Call& call) { return call.instructions + u'|' + call.prompt; });
    {
        auto second = fake.makeSession(QStringLiteral("be long"));
        GenerationOptions options;
        options.temperature = 0.5;
        EXPECT_EQ(second->respond(QStringLiteral("x"), options), QStringLiteral("be long|x"));
        second->prewarm(std::nullopt);
        // Session ids count up from 1 in creation order, and the first session is still alive
        // here.
        EXPECT_EQ(fake.liveSessions(), (std::vector<int>{1, 2}));
    }
    // Leaving the block destroyed the second session, so only 1 stays live, while the prewarm
    // record of 2 outlasts it.
    EXPECT_EQ(fake.liveSessions(), (std::vector<int>{1}));
    EXPECT_EQ(fake.prewarmedSessions(), (std::vector<int>{2}));
    // One call per respond; the prewarm adds none.
    ASSERT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(fake.calls()[1].options.temperature, 0.5);

    fake.setAvailability(SystemLanguageModelAvailability::unavailable(
        {SystemLanguageModelUnavailableReason::Kind::modelNotReady, QStringLiteral("modelNotReady")}));
    EXPECT_FALSE(fake.isAvailable());
    EXPECT_EQ(GenerationError(GenerationError::Kind::refusal).description(),
              QStringLiteral("The model refused to respond to the request."));
}
