/*
 * A test model whose sessions share one mutex-guarded State with it through a shared_ptr, so
 * records stay valid whichever side is destroyed first. makeSession records the instructions and
 * numbers each session by the count made so far. Sessions add their calls and prewarms to State,
 * and remove their id from the live list when destroyed. The query methods return copies taken
 * under the lock.
 */
#include "platform/llm/FakeSystemLanguageModel.h"

#include <algorithm>

namespace kelvara {

class FakeSystemLanguageModel::Session : public LanguageModelSession {
public:
    Session(std::shared_ptr<State> state, int id, QString instructions)
        : state_(std::move(state)), id_(id), instructions_(std::move(instructions))
    {
    }
    ~Session() override
    {
        std::lock_guard lock(state_->mutex);
        std::erase(state_->live, id_);
    }

    // The responder is copied under the lock but called outside it, so a responder may call back
    // into the model, for example calls(), without deadlocking on the non-recursive mutex.
    // Anything it throws reaches the caller after the call has been recorded.
    QString respond(const QString& prompt, const GenerationOptions& options) override
    {
        Call call{id_, instructions_, prompt, options};
        Responder responder;
        {
            std::lock_guard lock(state_->mutex);
            state_->calls.push_back(call);
            responder = state_->responder;
        }
        return responder ? responder(call) : QStringLiteral("OK");
    }

    // The prompt prefix is ignored, and repeated prewarms of one session each add its id again.
    void prewarm(const std::optional<QString>&) override
    {
        std::lock_guard lock(state_->mutex);
        state_->prewarmed.push_back(id_);
    }

private:
    std::shared_ptr<State> state_;
    int id_;
    QString instructions_;
};

FakeSystemLanguageModel::FakeSystemLanguageModel(SystemLanguageModelAvailability availability)
    : state_(std::make_shared<State>())
{
    state_->availability = std::move(availability);
}

SystemLanguageModelAvailability FakeSystemLanguageModel::availability() const
{
    std::lock_guard lock(state_->mutex);
    return state_->availability;
}

std::unique_ptr<LanguageModelSession> FakeSystemLanguageModel::makeSession(const QString& instructions)
{
    int id = 0;
    {
        std::lock_guard lock(state_->mutex);
        state_->instructions.push_back(instructions);
        // The id is the number of sessions made so far, counting this one: the third session gets
        // 3, and its instructions are at index 2.
        id = int(state_->instructions.size());
        state_->live.push_back(id);
    }
    return std::make_unique<Session>(state_, id, instructions);
}

void FakeSystemLanguageModel::setAvailability(SystemLanguageModelAvailability availability)
{
    std::lock_guard lock(state_->mutex);
    state_->availability = std::move(availability);
}

void FakeSystemLanguageModel::setResponder(Responder responder)
{
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

std::vector<FakeSystemLanguageModel::Call> FakeSystemLanguageModel::calls() const
{
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

int FakeSystemLanguageModel::sessionsMade() const
{
    std::lock_guard lock(state_->mutex);
    return int(state_->instructions.size());
}

std::vector<int> FakeSystemLanguageModel::liveSessions() const
{
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

std::vector<int> FakeSystemLanguageModel::prewarmedSessions() const
{
    std::lock_guard lock(state_->mutex);
    return state_->prewarmed;
}

std::vector<QString> FakeSystemLanguageModel::sessionInstructions() const
{
    std::lock_guard lock(state_->mutex);
    return state_->instructions;
}

} // namespace kelvara
