#pragma once

#include <QString>

#include <optional>

namespace kelvara {

// How one response is generated; an absent value leaves the model's own default.
struct GenerationOptions {
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;
};

// A conversation with the on-device model under fixed instructions, with no tools.
class LanguageModelSession {
public:
    virtual ~LanguageModelSession() = default;

    // The model's reply to prompt. Blocks: call from a worker thread, never the main thread.
    // Throws GenerationError for the model's own failures.
    virtual QString respond(const QString& prompt, const GenerationOptions& options) = 0;
    // Starts loading what the session needs so that a later response comes sooner. Returns at once;
    // never fails.
    virtual void prewarm(const std::optional<QString>& promptPrefix) = 0;
};

} // namespace kelvara
