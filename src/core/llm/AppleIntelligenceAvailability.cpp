/*
 * Turns the platform's report on the on-device model into an AppleIntelligenceAvailability worded
 * for the user. An available model passes straight through. Otherwise the reason's kind picks a
 * message and, where the user can act, attaches the checker's settings link. Reasons of kind other
 * are sorted by words found in their lowercased description.
 */
#include "core/llm/AppleIntelligenceAvailability.h"

#include "core/llm/AppleIntelligenceAvailabilityChecker.h"

namespace kelvara {

// An empty context_ means available, so both accessors give none then; otherwise they forward the
// context's field.
std::optional<QString> AppleIntelligenceAvailability::message() const
{
    if (!context_)
        return std::nullopt;
    return context_->message;
}

std::optional<QUrl> AppleIntelligenceAvailability::systemSettingsURL() const
{
    if (!context_)
        return std::nullopt;
    return context_->systemSettingsURL;
}

AppleIntelligenceAvailability appleIntelligenceAvailability(const SystemLanguageModelAvailability& availability)
{
    using Kind = SystemLanguageModelUnavailableReason::Kind;
    if (availability.isAvailable())
        return AppleIntelligenceAvailability::available();

    const auto& reason = *availability.unavailableReason;
    const QString stillDownloading = QStringLiteral("The on-device language model is unavailable or still downloading.");
    // Wraps a message and an optional link into the unavailable context, so every branch below
    // stays one call.
    auto unavailable = [](QString message, std::optional<QUrl> url) {
        return AppleIntelligenceAvailability::unavailable({std::move(message), std::move(url)});
    };
    // The three known kinds each return here; only other falls through to the text matching below.
    switch (reason.kind) {
    case Kind::deviceNotEligible:
        return unavailable(QStringLiteral("No language model on this computer. A local LM Studio server can do this "
                                          "instead."),
                           std::nullopt);
    case Kind::appleIntelligenceNotEnabled:
        return unavailable(QStringLiteral("The on-device language model is turned off. Turn it on in your desktop's settings."),
                           AppleIntelligenceAvailabilityChecker::settingsURL());
    case Kind::modelNotReady:
        return unavailable(stillDownloading, AppleIntelligenceAvailabilityChecker::settingsURL());
    case Kind::other:
        break;
    }
    const QString description = reason.description.toLower();
    // Region is tested before "download" and "model". A description such as "Model not offered in
    // this region" therefore gets the region message with no link.
    if (description.contains(QStringLiteral("region")))
        return unavailable(QStringLiteral("The on-device language model is unavailable in your current region."),
                           std::nullopt);
    if (description.contains(QStringLiteral("download")) || description.contains(QStringLiteral("model")))
        return unavailable(stillDownloading, AppleIntelligenceAvailabilityChecker::settingsURL());
    // Any description matching none of the words gets the generic message and no link.
    return unavailable(QStringLiteral("The on-device language model is currently unavailable."), std::nullopt);
}

} // namespace kelvara
