/*
 * Maps language-model error kinds to user-facing text and to their enumerator names for logs.
 */
#include "core/llm/LanguageModelError.h"

namespace kelvara {

QString LanguageModelError::description() const
{
    switch (kind_) {
    // unavailable shows its payload as the whole message; unsupportedCapability and
    // invalidResponse wrap theirs in a fixed sentence, and emptyResponse has none.
    case Kind::unavailable: return payload_;
    case Kind::unsupportedCapability: return payload_ + QStringLiteral(" is not available in this language model.");
    case Kind::invalidResponse: return QStringLiteral("The language model returned an invalid response: ") + payload_;
    case Kind::emptyResponse: return QStringLiteral("The language model returned an empty response.");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

QString toString(LanguageModelError::Kind kind)
{
    switch (kind) {
    case LanguageModelError::Kind::unavailable: return QStringLiteral("unavailable");
    case LanguageModelError::Kind::unsupportedCapability: return QStringLiteral("unsupportedCapability");
    case LanguageModelError::Kind::invalidResponse: return QStringLiteral("invalidResponse");
    case LanguageModelError::Kind::emptyResponse: return QStringLiteral("emptyResponse");
    }
    return QStringLiteral("unknown");
}

} // namespace kelvara
