#pragma once

#include "core/common/Clock.h"
#include "core/store/DictationSettings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelvara {

class LanguageModel;

// What one clean-up gave: the final text, how many of the non-empty segments were cleaned, each
// segment's latency in seconds in segment order, and the warm-up figures of the pipeline.
struct DictationCleanupOutcome {
    QString text;
    int cleanedChunkCount = 0;
    int totalChunkCount = 0;
    std::vector<double> chunkLatencies;
    std::optional<double> warmupDuration;
    bool reusedWarmSession = false;

    bool operator==(const DictationCleanupOutcome&) const = default;
};

// Why a segment kept its own text.
enum class DictationCleanupFailure { unavailable, timedOut };

// Turns the recognised segments of one dictation into the final text. At level off it trims and
// joins them; otherwise every segment goes to the language model at once, each within its budget
// (the wait for the model included), and keeps its own text when the model is missing, fails, is
// late or answers with something unusable. A warmed model is reused while it was active within the
// warmth lifetime. Never fails, logs nothing.
//
// Threads: confined to the main thread like an actor; the model is resolved and asked on the task
// pool, results come back with onMain, budgets and times run on the clock. The first of a
// segment's answer and its budget wins; a late answer is dropped.
class DictationCleanupPipeline {
public:
    // Resolves the configured model; blocking, may throw (counts as no model). Runs on a worker.
    using ModelProvider = std::function<std::shared_ptr<LanguageModel>()>;

    DictationCleanupPipeline(ModelProvider modelProvider, double chunkBudget = 0.8, double warmthLifetime = 180,
                             Clock& clock = Clock::system());
    ~DictationCleanupPipeline();

    // Warms the model for the level; done runs on the main thread once this warm-up (or the one
    // already running) has ended. Nothing at level off.
    void prewarm(DictationCleanupAggressiveness aggressiveness, std::function<void()> done = {});
    // Cleans the segments; done runs later on the main thread with the outcome.
    void cleanup(const QStringList& segments, DictationCleanupAggressiveness aggressiveness,
                 std::function<void(DictationCleanupOutcome)> done);

    // True when cleaned has at most max(raw + 256, 2 × raw) user-perceived characters.
    static bool isCleanedTextWithinOutputBudget(const QString& cleaned, const QString& raw);

    double chunkBudget() const { return chunkBudget_; }
    bool hasWarmModel() const { return cachedModel_ != nullptr; }
    // Segments of running clean-ups still waiting for their answer or budget.
    int pendingChunks() const { return pendingChunks_; }

private:
    struct Resolution;
    struct Run;

    std::shared_ptr<Resolution> resolve();
    std::shared_ptr<Resolution> acquisitionTask();
    void whenResolved(const std::shared_ptr<Resolution>& resolution,
                      std::function<void(std::shared_ptr<LanguageModel>)> fn);
    void performWarmup(DictationCleanupAggressiveness aggressiveness, std::function<void()> finished);
    bool isWithinWarmthLifetime() const;
    void startChunk(const std::shared_ptr<Run>& run, int index, const std::shared_ptr<Resolution>& resolution);
    void settleChunk(const std::shared_ptr<Run>& run, int index, const std::optional<QString>& answer);
    std::function<void()> guarded(std::function<void()> fn) const;

    ModelProvider modelProvider_;
    double chunkBudget_;
    double warmthLifetime_;
    Clock& clock_;

    std::shared_ptr<LanguageModel> cachedModel_;
    std::optional<qint64> lastActivityAtMs_;
    std::optional<double> lastWarmupDuration_;
    bool didReuseWarmSession_ = false;
    std::shared_ptr<Resolution> resolveTask_;
    // Set while a warm-up runs: those waiting for it.
    std::optional<std::vector<std::function<void()>>> warmupWaiters_;
    int pendingChunks_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace kelvara
