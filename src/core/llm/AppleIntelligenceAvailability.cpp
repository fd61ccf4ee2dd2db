#include "core/llm/AppleIntelligenceAvailability.h"

#include "core/llm/AppleIntelligenceAvailabilityChecker.h"

namespace kelvara {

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
    const QString stillDownloading = QStringLiteral("Apple Intelligence Foundation Models are unavailable or still downloading.");
    auto unavailable = [](QString message, std::optional<QUrl> url) {
        return AppleIntelligenceAvailability::unavailable({std::move(message), std::move(url)});
    };
    switch (reason.kind) {
    case Kind::deviceNotEligible:
        return unavailable(QStringLiteral("Apple Intelligence Foundation Models require supported Apple silicon "
                                          "hardware and macOS with Apple Intelligence."),
                           std::nullopt);
    case Kind::appleIntelligenceNotEnabled:
        return unavailable(QStringLiteral("Apple Intelligence is turned off. Turn it on in System Settings."),
                           AppleIntelligenceAvailabilityChecker::settingsURL());
    case Kind::modelNotReady:
        return unavailable(stillDownloading, AppleIntelligenceAvailabilityChecker::settingsURL());
    case Kind::other:
        break;
    }
    const QString description = reason.description.toLower();
    if (description.contains(QStringLiteral("region")))
        return unavailable(QStringLiteral("Apple Intelligence Foundation Models are unavailable in your current region."),
                           std::nullopt);
    if (description.contains(QStringLiteral("download")) || description.contains(QStringLiteral("model")))
        return unavailable(stillDownloading, AppleIntelligenceAvailabilityChecker::settingsURL());
    return unavailable(QStringLiteral("Apple Intelligence Foundation Models are currently unavailable."), std::nullopt);
}

} // namespace kelvara
