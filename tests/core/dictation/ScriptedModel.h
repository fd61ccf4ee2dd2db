#pragma once

#include "core/llm/LanguageModel.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kelvara::test {

// A language model whose clean-up answers the test scripts: at once (script returns the answer),
// or held until answer() or fail() (script returns nothing). A warm-up can be held too. Blocks its
// worker like a real back end; a safety bound of a minute keeps a broken test from hanging.
class ScriptedModel : public LanguageModel {
public:
    explicit ScriptedModel(QString provider = QStringLiteral("LM Studio"), QString model = QStringLiteral("local-model"))
        : provider_(std::move(provider)), model_(std::move(model))
    {
    }

    std::function<std::optional<QString>(const QString&)> script;
    bool holdPrewarm = false;

    QString providerName() const override { return provider_; }
    QString modelName() const override { return model_; }
    QString deriveTitle(const LanguageModelTitleRequest&) override { return {}; }

    QString cleanupDictation(const LanguageModelDictationCleanupRequest& request) override
    {
        std::unique_lock lock(mutex_);
        ++calls_;
        const auto immediate = script ? script(request.text) : std::nullopt;
        if (immediate)
            return *immediate;
        ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(1), [&] { return answers_.count(request.text) > 0; });
        --held_;
        const auto answer = answers_[request.text];
        if (!answer)
            throw std::runtime_error("model failed");
        return *answer;
    }
    using LanguageModel::cleanupDictation;

    void prewarmDictationCleanup(const LanguageModelDictationCleanupRequest&) override
    {
        std::unique_lock lock(mutex_);
        ++prewarms_;
        changed_.wait_for(lock, std::chrono::minutes(1), [&] { return !holdPrewarm || prewarmReleased_; });
    }

    void answer(const QString& text, std::optional<QString> reply)
    {
        std::lock_guard lock(mutex_);
        answers_[text] = std::move(reply);
        changed_.notify_all();
    }
    void releasePrewarm()
    {
        std::lock_guard lock(mutex_);
        prewarmReleased_ = true;
        changed_.notify_all();
    }
    int calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int held() const
    {
        std::lock_guard lock(mutex_);
        return held_;
    }
    int prewarms() const
    {
        std::lock_guard lock(mutex_);
        return prewarms_;
    }

private:
    QString provider_;
    QString model_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<QString, std::optional<QString>> answers_;
    int calls_ = 0;
    int held_ = 0;
    int prewarms_ = 0;
    bool prewarmReleased_ = false;
};

} // namespace kelvara::test
