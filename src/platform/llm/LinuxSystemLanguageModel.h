#pragma once

#include "platform/llm/SystemLanguageModel.h"

namespace kelvara {

// Linux ships no on-device foundation model: always unavailable because the device is not eligible.
class LinuxSystemLanguageModel : public SystemLanguageModel {
public:
    SystemLanguageModelAvailability availability() const override;
    // A session whose responses fail with GenerationError(other) and whose warm-up does nothing.
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) override;
};

} // namespace kelvara
