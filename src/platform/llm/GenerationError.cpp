/*
 * Gives the user-facing text for a generation failure. The first three kinds have fixed sentences
 * that ignore detail. `other` shows the detail when there is one and a general sentence when it is
 * empty. toString returns each kind's enumerator name.
 */
#include "platform/llm/GenerationError.h"

namespace kelvara {

QString GenerationError::description() const
{
    switch (kind_) {
    case Kind::exceededContextWindowSize:
        return QStringLiteral("The prompt and response exceeded the model's context window.");
    case Kind::guardrailViolation:
        return QStringLiteral("The request was blocked by the model's safety guardrails.");
    case Kind::refusal:
        return QStringLiteral("The model refused to respond to the request.");
    case Kind::other:
        // GenerationError(other, "timeout") describes itself as "timeout", while
        // GenerationError(other) gets the general sentence.
        return detail_.isEmpty() ? QStringLiteral("The on-device model failed to generate a response.") : detail_;
    }
    return {};
}

QString toString(GenerationError::Kind kind)
{
    switch (kind) {
    case GenerationError::Kind::exceededContextWindowSize: return QStringLiteral("exceededContextWindowSize");
    case GenerationError::Kind::guardrailViolation: return QStringLiteral("guardrailViolation");
    case GenerationError::Kind::refusal: return QStringLiteral("refusal");
    case GenerationError::Kind::other: return QStringLiteral("other");
    }
    // Only a value outside the listed enumerators reaches this fallback.
    return QStringLiteral("unknown");
}

} // namespace kelvara
