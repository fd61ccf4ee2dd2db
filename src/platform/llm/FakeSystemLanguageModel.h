#pragma once

#include "platform/llm/SystemLanguageModel.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvara {

// A scriptable on-device model for tests: its availability is set by the test, and each response
// comes from a responder function (which may throw, e.g. a GenerationError). Records every request
// and which sessions exist and were warmed up. Thread-safe.
class FakeSystemLanguageModel : public SystemLanguageModel {
public:
    struct Call {
        int sessionId = 0;
        QString instructions;
        QString prompt;
        GenerationOptions options;
    };
    using Responder = std::function<QString(const Call&)>;

    explicit FakeSystemLanguageModel(SystemLanguageModelAvailability availability = SystemLanguageModelAvailability::available());

    SystemLanguageModelAvailability availability() const override;
    std::unique_ptr<LanguageModelSession> makeSession(const QString& instructions) override;

    void setAvailability(SystemLanguageModelAvailability availability);
    // Without a responder every response is "OK".
    void setResponder(Responder responder);

    std::vector<Call> calls() const;
    int sessionsMade() const;
    // Ids (1, 2, …) of the sessions not destroyed yet.
    std::vector<int> liveSessions() const;
    // Ids of the sessions asked to prewarm, in order.
    std::vector<int> prewarmedSessions() const;
    // The instructions each session was made with, by id - 1.
    std::vector<QString> sessionInstructions() const;

private:
    struct State {
        mutable std::mutex mutex;
        SystemLanguageModelAvailability availability;
        Responder responder;
        std::vector<Call> calls;
        std::vector<QString> instructions;
        std::vector<int> live;
        std::vector<int> prewarmed;
    };
    class Session;
    std::shared_ptr<State> state_;
};

} // namespace kelvara
