#pragma once

#include "platform/llm/SystemLanguageModel.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace kelvara {

// Why the on-device model cannot be used, in the user's words, and the settings pane that can fix
// it when there is one.
struct AppleIntelligenceUnavailableContext {
    QString message;
    std::optional<QUrl> systemSettingsURL;

    bool operator==(const AppleIntelligenceUnavailableContext&) const = default;
};

// Whether the on-device model can be used; shown by the records tab and the settings.
class AppleIntelligenceAvailability {
public:
    static AppleIntelligenceAvailability available() { return AppleIntelligenceAvailability(std::nullopt); }
    static AppleIntelligenceAvailability unavailable(AppleIntelligenceUnavailableContext context)
    {
        return AppleIntelligenceAvailability(std::move(context));
    }

    bool isAvailable() const { return !context_.has_value(); }
    // The context's message; none when available.
    std::optional<QString> message() const;
    // The context's settings link; none when available or when the user can change nothing.
    std::optional<QUrl> systemSettingsURL() const;
    const std::optional<AppleIntelligenceUnavailableContext>& context() const { return context_; }

    bool operator==(const AppleIntelligenceAvailability&) const = default;

private:
    explicit AppleIntelligenceAvailability(std::optional<AppleIntelligenceUnavailableContext> context)
        : context_(std::move(context))
    {
    }
    std::optional<AppleIntelligenceUnavailableContext> context_;
};

// The platform's availability in the user's words.
AppleIntelligenceAvailability appleIntelligenceAvailability(const SystemLanguageModelAvailability& availability);

} // namespace kelvara
