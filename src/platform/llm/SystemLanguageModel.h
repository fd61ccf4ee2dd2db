#pragma once

#include "platform/llm/LanguageModelSession.h"

#include <QString>

#include <memory>
#include <optional>

namespace kelvara {

// Why the on-device model cannot be used. Reasons this layer does not know by name arrive as
// `other` with the platform's own text for them.
struct SystemLanguageModelUnavailableReason {
    enum class Kind { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };
    Kind kind = Kind::other;
    QString description;

    bool operator==(const SystemLanguageModelUnavailableReason&) const = default;
};

QString toString(SystemLanguageModelUnavailableReason::Kind kind);

// The model's availability now: available, or unavailable for a reason.
struct SystemLanguageModelAvailability {
    std::optional<SystemLanguageModelUnavailableReason> unavailableReason;

    static SystemLanguageModelAvailability available() { return {}; }
    static SystemLanguageModelAvailability unavailable(SystemLanguageModelUnavailableReason reason)
    {
        return {std::move(reason)};
    }
    bool isAvailable() const { return !unavailableReason.has_value(); }
    bool operator==(const SystemLanguageModelAvailability&) const = default;
};

// The operating system's on-device foundation model. Linux has none: its implementation always
// reports unavailable (deviceNotEligible); tests use FakeSystemLanguageModel.
class SystemLanguageModel {
public:
    enum class UseCase { general, contentTagging };
    enum class Guardrails { standard, permissiveContentTransformations };

    virtual ~SystemLanguageModel() = default;

    // Whether the model can be used now, and if not why. Any thread; never fails.
    virtual SystemLanguageModelAvailability availability() const = 0;
    bool isAvailable() const { return availability().isAvailable(); }
    // A new session with instructions and no tools. Any thread; never fails (an unusable model fails
    // when asked to respond).
    virtual std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) = 0;

    // The platform's model for a use case with the given guardrails.
    static std::shared_ptr<SystemLanguageModel> make(UseCase useCase, Guardrails guardrails);
    // The platform's default model.
    static std::shared_ptr<SystemLanguageModel> defaultModel();
};

} // namespace kelvara
