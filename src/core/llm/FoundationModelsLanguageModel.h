#pragma once

#include "core/llm/LanguageModel.h"
#include "core/llm/LanguageModelError.h"
#include "platform/llm/GenerationError.h"
#include "platform/llm/SystemLanguageModel.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kelvara {

// The back end on the operating system's on-device model (always unavailable on Linux: every title
// fails with `unavailable`, and clean-ups other than level off do too). Each request opens its own
// session; requests may overlap. Blocking calls: see LanguageModel.
class FoundationModelsLanguageModel : public LanguageModel {
public:
    explicit FoundationModelsLanguageModel(std::shared_ptr<SystemLanguageModel> model);

    QString providerName() const override { return QStringLiteral("Apple Intelligence"); }
    QString modelName() const override { return QStringLiteral("Foundation Models"); }

    // Fails with unavailable first when the model is unusable, even for a blank request.
    QString deriveTitle(const LanguageModelTitleRequest& request) override;
    using LanguageModel::cleanupDictation;
    QString cleanupDictation(const LanguageModelDictationCleanupRequest& request) override;
    // Opens and prewarms a session with the level's instructions and keeps it until the next warm-up
    // or this object's end; nothing when the model is unusable or the level is off.
    void prewarmDictationCleanup(const LanguageModelDictationCleanupRequest& request) override;

    const std::shared_ptr<SystemLanguageModel>& model() const { return model_; }

private:
    QString unavailabilityMessage() const;

    std::shared_ptr<SystemLanguageModel> model_;
    std::mutex prewarmLock_;
    std::unique_ptr<LanguageModelSession> prewarmedSession_;
};

// The model's failures that callers get in the user's words; nothing for those passed on as they are.
std::optional<LanguageModelError> mappedGenerationError(const GenerationError& error);

} // namespace kelvara
