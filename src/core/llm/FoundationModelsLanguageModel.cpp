/*
 * Implements LanguageModel on the platform's SystemLanguageModel. Each title or dictation clean-up
 * checks availability first, then opens a fresh session with its own instructions and options.
 * GenerationErrors thrown inside are turned into user-worded LanguageModelErrors where a mapping
 * exists. A reply that cleans down to nothing becomes emptyResponse. Warm-up keeps at most one
 * prewarmed session, swapped under a mutex.
 */
#include "core/llm/FoundationModelsLanguageModel.h"

#include "core/llm/AppleIntelligenceAvailability.h"
#include "core/llm/SummarizationService.h"

namespace kelvara {

namespace {
const QString kTitleInstructions =
    QStringLiteral("Derive a concise meeting title. Return only the title, no quotes or punctuation-only decoration.");
const QString kTitlePromptPrefix = QStringLiteral("Create a specific meeting title of 8 words or fewer from this content:\n\n");

// Only GenerationError is caught. A mapped kind is rethrown as its LanguageModelError by value; an
// unmapped one is rethrown with a bare throw, so the original object and type reach the caller.
// Other exception types pass through untouched.
template <class F>
QString withGenerationErrorsMapped(F&& generate)
{
    try {
        return generate();
    } catch (const GenerationError& error) {
        if (auto mapped = mappedGenerationError(error))
            throw *mapped;
        throw;
    }
}
} // namespace

std::optional<LanguageModelError> mappedGenerationError(const GenerationError& error)
{
    // Each named kind gets a message meant for the user; other yields none, so callers keep the
    // model's own error.
    switch (error.kind()) {
    case GenerationError::Kind::exceededContextWindowSize:
        return LanguageModelError::unavailable(
            QStringLiteral("This transcript is too long for the on-device model to process in one pass."));
    case GenerationError::Kind::guardrailViolation:
        return LanguageModelError::unavailable(QStringLiteral(
            "The on-device model declined to process this. That's its built-in safety filter being cautious, "
            "not a problem with your meeting. You can try generating again."));
    case GenerationError::Kind::refusal:
        return LanguageModelError::unavailable(
            QStringLiteral("The on-device model declined to generate a response for this content."));
    case GenerationError::Kind::other:
        break;
    }
    return std::nullopt;
}

FoundationModelsLanguageModel::FoundationModelsLanguageModel(std::shared_ptr<SystemLanguageModel> model)
    : model_(std::move(model))
{
}

QString FoundationModelsLanguageModel::unavailabilityMessage() const
{
    // value_or gives an empty string when the availability reports available and so carries no
    // message.
    return appleIntelligenceAvailability(model_->availability()).message().value_or(QString());
}

QString FoundationModelsLanguageModel::deriveTitle(const LanguageModelTitleRequest& request)
{
    // This check comes before the text check, so an unusable model fails with unavailable even
    // when the request has nothing to send.
    if (!model_->isAvailable())
        throw LanguageModelError::unavailable(unavailabilityMessage());
    const auto text = request.textToSend();
    // No text to send means no model call: the request fails as an empty response straight away.
    if (!text)
        throw LanguageModelError::emptyResponse();

    return withGenerationErrorsMapped([&] {
        auto session = model_->makeSession(kTitleInstructions);
        GenerationOptions options;
        // A low temperature and a 24-token cap keep the title short and close to deterministic.
        // titleFromReply then cleans the reply, and an empty result is reported as emptyResponse
        // rather than returned blank.
        options.temperature = 0.1;
        options.maximumResponseTokens = 24;
        const QString title = titleFromReply(session->respond(kTitlePromptPrefix + *text, options));
        if (title.isEmpty())
            throw LanguageModelError::emptyResponse();
        return title;
    });
}

QString FoundationModelsLanguageModel::cleanupDictation(const LanguageModelDictationCleanupRequest& request)
{
    // When the request needs no model, its text comes back unchanged without any availability
    // check, so this path works even where the model is unusable.
    if (!request.shouldCallModel())
        return request.text;
    if (!model_->isAvailable())
        throw LanguageModelError::unavailable(unavailabilityMessage());

    return withGenerationErrorsMapped([&] {
        auto session = model_->makeSession(request.systemPrompt());
        GenerationOptions options;
        options.temperature = request.temperature();
        options.maximumResponseTokens = request.maximumResponseTokens();
        // cleanedReply tidies the raw reply; an empty result throws rather than replace the
        // dictation with nothing.
        const QString cleaned = SummarizationService::cleanedReply(session->respond(request.userPrompt(), options));
        if (cleaned.isEmpty())
            throw LanguageModelError::emptyResponse();
        return cleaned;
    });
}

void FoundationModelsLanguageModel::prewarmDictationCleanup(const LanguageModelDictationCleanupRequest& request)
{
    if (!request.shouldCallModel())
        return;
    // Every step, including opening and prewarming the session, sits inside the try, so any
    // failure is swallowed and the previous warm session stays.
    try {
        if (!model_->isAvailable())
            return;
        auto session = model_->makeSession(request.systemPrompt());
        session->prewarm(std::nullopt);
        std::unique_ptr<LanguageModelSession> previous;
        {
            std::lock_guard lock(prewarmLock_);
            // The swap happens under the lock so overlapping warm-ups never write
            // prewarmedSession_ at once; the loser's session lands in previous.
            previous = std::exchange(prewarmedSession_, std::move(session));
        }
        // The replaced session is released here, outside the lock.
    } catch (...) {
        // A warm-up that cannot happen is not an error for anyone.
    }
}

} // namespace kelvara
