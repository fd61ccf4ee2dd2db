/*
 * Provides the Linux model, which never generates anything. Availability always reports
 * deviceNotEligible, and each session throws GenerationError(other) on every respond while its
 * prewarm does nothing. Both factory functions return this model: make builds a new one on every
 * call and ignores its use case and guardrails, while defaultModel returns a single instance
 * shared by all callers. toString for the unavailability kinds lives here too.
 */
#include "platform/llm/LinuxSystemLanguageModel.h"

#include "platform/llm/GenerationError.h"

namespace kelvara {

namespace {
class UnavailableSession : public LanguageModelSession {
public:
    QString respond(const QString&, const GenerationOptions&) override
    {
        // Throws on every call, whatever the prompt and options, so callers see the same failure
        // as a model that fails to generate.
        throw GenerationError(GenerationError::Kind::other,
                              QStringLiteral("No on-device language model is available on this system."));
    }
    void prewarm(const std::optional<QString>&) override {}
};
} // namespace

SystemLanguageModelAvailability LinuxSystemLanguageModel::availability() const
{
    return SystemLanguageModelAvailability::unavailable(
        {SystemLanguageModelUnavailableReason::Kind::deviceNotEligible, QStringLiteral("deviceNotEligible")});
}

std::unique_ptr<LanguageModelSession> LinuxSystemLanguageModel::makeSession(const QString&)
{
    return std::make_unique<UnavailableSession>();
}

QString toString(SystemLanguageModelUnavailableReason::Kind kind)
{
    using Kind = SystemLanguageModelUnavailableReason::Kind;
    switch (kind) {
    case Kind::deviceNotEligible: return QStringLiteral("deviceNotEligible");
    case Kind::appleIntelligenceNotEnabled: return QStringLiteral("appleIntelligenceNotEnabled");
    case Kind::modelNotReady: return QStringLiteral("modelNotReady");
    case Kind::other: return QStringLiteral("other");
    }
    return QStringLiteral("unknown");
}

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::make(UseCase, Guardrails)
{
    return std::make_shared<LinuxSystemLanguageModel>();
}

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::defaultModel()
{
    // A function-local static is built once, on the first call, with initialisation that is safe
    // across threads; every later call returns the same pointer.
    static const auto model = std::make_shared<LinuxSystemLanguageModel>();
    return model;
}

} // namespace kelvara
