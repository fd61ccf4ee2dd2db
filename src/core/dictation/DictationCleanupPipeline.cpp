/*
 * Cleans dictated segments with a language model under a per-segment time budget, and keeps a
 * warmed model between dictations. prewarm and cleanup share one model lookup: resolve asks the
 * provider on the task pool and publishes the result on the main thread to every waiter, while
 * acquisitionTask hands out the cached model, the pending lookup or a new one. For each segment,
 * the budget timer and the model's answer race into settleChunk, and the first to arrive decides
 * the segment's text. A Run collects one cleanup's segments and calls done once the last one
 * settles. alive_ turns callbacks that outlive the pipeline into no-ops.
 */
#include "core/dictation/DictationCleanupPipeline.h"

#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/llm/LanguageModel.h"
#include "core/llm/SummarizationService.h"

#include <algorithm>
#include <cmath>

namespace kelvara {

// A model lookup shared by everyone who asked while it ran; once done is set, model holds its
// result (possibly null) and waiters is empty.
struct DictationCleanupPipeline::Resolution {
    bool done = false;
    std::shared_ptr<LanguageModel> model;
    std::vector<std::function<void(std::shared_ptr<LanguageModel>)>> waiters;
};

// The state of one cleanup call: chunks are the trimmed non-empty segments, results has one entry
// per chunk at the same index, and remaining counts the chunks not yet settled.
struct DictationCleanupPipeline::Run {
    DictationCleanupAggressiveness aggressiveness;
    QStringList chunks;
    struct Chunk {
        qint64 startMs = 0;
        std::optional<TimerId> timer;
        // Set by the first of the budget timer and the answer; every later arrival for this chunk
        // is ignored.
        bool settled = false;
        bool usedCleaned = false;
        QString text;
        double latency = 0;
    };
    std::vector<Chunk> results;
    int remaining = 0;
    std::function<void(DictationCleanupOutcome)> done;
};

DictationCleanupPipeline::DictationCleanupPipeline(ModelProvider modelProvider, double chunkBudget, double warmthLifetime,
                                                   Clock& clock)
    : modelProvider_(std::move(modelProvider)), chunkBudget_(chunkBudget), warmthLifetime_(warmthLifetime), clock_(clock)
{
}

// Expiring alive_ makes every guarded or alive-checked callback still queued on the main thread,
// the pool or the clock return without touching this object.
DictationCleanupPipeline::~DictationCleanupPipeline() { alive_.reset(); }

std::function<void()> DictationCleanupPipeline::guarded(std::function<void()> fn) const
{
    std::weak_ptr<int> alive = alive_;
    return [alive, fn = std::move(fn)] {
        if (!alive.expired())
            fn();
    };
}

bool DictationCleanupPipeline::isCleanedTextWithinOutputBudget(const QString& cleaned, const QString& raw)
{
    const qint64 rawLength = perceivedCharacterCount(raw);
    // Allows the larger of 256 extra characters or double the raw length: raw 100 gives max(356,
    // 200) = 356, and raw 300 gives max(556, 600) = 600; longer cleaned text is rejected and the
    // raw segment kept.
    return perceivedCharacterCount(cleaned) <= std::max(rawLength + 256, 2 * rawLength);
}

std::shared_ptr<DictationCleanupPipeline::Resolution> DictationCleanupPipeline::resolve()
{
    auto resolution = std::make_shared<Resolution>();
    ModelProvider provider = modelProvider_;
    // The provider may block, so it runs on the pool; the resolution is filled only on the main
    // thread, which is where whenResolved reads it.
    runTask([resolution, provider] {
        std::shared_ptr<LanguageModel> model;
        try {
            model = provider ? provider() : nullptr;
        } catch (...) {
            model = nullptr; // a provider's failure counts as no model
        }
        onMain([resolution, model] {
            resolution->done = true;
            resolution->model = model;
            auto waiters = std::move(resolution->waiters);
            for (auto& waiter : waiters)
                waiter(model);
        });
    });
    return resolution;
}

std::shared_ptr<DictationCleanupPipeline::Resolution> DictationCleanupPipeline::acquisitionTask()
{
    // A warmed model needs no lookup: an already-resolved Resolution lets whenResolved answer at
    // once.
    if (cachedModel_) {
        auto ready = std::make_shared<Resolution>();
        ready->done = true;
        ready->model = cachedModel_;
        return ready;
    }
    // Otherwise every caller shares one pending or finished lookup, which is kept until a warm-up
    // replaces or clears it.
    if (!resolveTask_)
        resolveTask_ = resolve();
    return resolveTask_;
}

void DictationCleanupPipeline::whenResolved(const std::shared_ptr<Resolution>& resolution,
                                            std::function<void(std::shared_ptr<LanguageModel>)> fn)
{
    if (resolution->done)
        fn(resolution->model);
    else
        resolution->waiters.push_back(std::move(fn));
}

bool DictationCleanupPipeline::isWithinWarmthLifetime() const
{
    // With the default lifetime of 180 s, activity 179999 ms ago is still warm and 180000 ms ago
    // is not; no recorded activity means cold.
    return lastActivityAtMs_ && double(clock_.elapsedMs() - *lastActivityAtMs_) < warmthLifetime_ * 1000.0;
}

void DictationCleanupPipeline::prewarm(DictationCleanupAggressiveness aggressiveness, std::function<void()> done)
{
    if (aggressiveness == DictationCleanupAggressiveness::off) {
        if (done)
            onMain(std::move(done));
        return;
    }
    // A warm-up is already running: join it instead of starting another, and be called when it
    // ends.
    if (warmupWaiters_) {
        if (done)
            warmupWaiters_->push_back(std::move(done));
        return;
    }
    warmupWaiters_.emplace();
    if (done)
        warmupWaiters_->push_back(std::move(done));
    performWarmup(aggressiveness, [this] {
        // Waiters are moved out and the optional cleared before they are called, so a waiter that
        // calls prewarm starts a fresh warm-up.
        auto waiters = std::move(*warmupWaiters_);
        warmupWaiters_.reset();
        for (auto& waiter : waiters)
            waiter();
    });
}

void DictationCleanupPipeline::performWarmup(DictationCleanupAggressiveness aggressiveness, std::function<void()> finished)
{
    const qint64 startMs = clock_.elapsedMs();
    // Each warm-up asks the provider again, so a changed configuration is picked up; cleanups
    // started meanwhile share this lookup.
    resolveTask_ = resolve();
    std::weak_ptr<int> alive = alive_;
    whenResolved(resolveTask_, [this, alive, aggressiveness, finished, startMs](std::shared_ptr<LanguageModel> model) {
        if (alive.expired())
            return;
        // No model: forget the cached model and the lookup, so the next cleanup or warm-up asks
        // the provider again.
        if (!model) {
            cachedModel_.reset();
            lastActivityAtMs_.reset();
            resolveTask_.reset();
            finished();
            return;
        }
        // Same provider and model name, still warm: keep the cached instance, skip the prewarm
        // call and only refresh its activity.
        if (cachedModel_ && isWithinWarmthLifetime() && cachedModel_->providerName() == model->providerName()
            && cachedModel_->modelName() == model->modelName()) {
            lastActivityAtMs_ = clock_.elapsedMs();
            didReuseWarmSession_ = true;
            finished();
            return;
        }
        cachedModel_ = model;
        didReuseWarmSession_ = false;
        // The completion is guarded, so timings and waiters are left alone if the pipeline was
        // destroyed while the model warmed up.
        runTask([this, model, aggressiveness, finished, startMs, done = guarded([this, finished, startMs] {
                     lastActivityAtMs_ = clock_.elapsedMs();
                     lastWarmupDuration_ = double(clock_.elapsedMs() - startMs) / 1000.0;
                     finished();
                 })] {
            try {
                model->prewarmDictationCleanup(LanguageModelDictationCleanupRequest(QString(), aggressiveness));
            } catch (...) {
                // A warm-up never fails a dictation.
            }
            onMain(done);
        });
    });
}

void DictationCleanupPipeline::cleanup(const QStringList& segments, DictationCleanupAggressiveness aggressiveness,
                                       std::function<void(DictationCleanupOutcome)> done)
{
    QStringList chunks;
    for (const QString& segment : segments) {
        const QString trimmed = segment.trimmed();
        if (!trimmed.isEmpty())
            chunks.append(trimmed);
    }
    // At level off, or with nothing left after trimming, no model is involved; the outcome reports
    // zero cleaned chunks, and the callback still comes later on the main thread.
    if (aggressiveness == DictationCleanupAggressiveness::off || chunks.isEmpty()) {
        DictationCleanupOutcome outcome;
        outcome.text = chunks.join(QLatin1Char(' '));
        outcome.totalChunkCount = int(chunks.size());
        onMain([done, outcome] { done(outcome); });
        return;
    }
    auto run = std::make_shared<Run>();
    run->aggressiveness = aggressiveness;
    run->chunks = chunks;
    run->results.resize(size_t(chunks.size()));
    run->remaining = int(chunks.size());
    run->done = std::move(done);
    pendingChunks_ += run->remaining;
    // One acquisition serves all chunks, so the model is looked up at most once per cleanup.
    const auto resolution = acquisitionTask();
    for (int i = 0; i < int(chunks.size()); ++i)
        startChunk(run, i, resolution);
}

void DictationCleanupPipeline::startChunk(const std::shared_ptr<Run>& run, int index, const std::shared_ptr<Resolution>& resolution)
{
    auto& chunk = run->results[size_t(index)];
    chunk.startMs = clock_.elapsedMs();
    // The budget is in whole milliseconds and never negative: 0.8 s gives 800 ms. The timer starts
    // before the model is known, so the wait for the model counts against the budget.
    const qint64 budgetMs = std::max<qint64>(0, qint64(std::llround(chunkBudget_ * 1000.0)));
    chunk.timer = clock_.after(budgetMs, guarded([this, run, index] { settleChunk(run, index, std::nullopt); }));
    std::weak_ptr<int> alive = alive_;
    whenResolved(resolution, [this, alive, run, index](std::shared_ptr<LanguageModel> model) {
        // If the budget ran out while the model was being looked up, the chunk already has its raw
        // text.
        if (alive.expired() || run->results[size_t(index)].settled)
            return;
        if (!model) {
            settleChunk(run, index, std::nullopt);
            return;
        }
        const QString text = run->chunks[index];
        const auto level = run->aggressiveness;
        auto deliver = [this, alive, run, index](std::optional<QString> answer) {
            // The answer comes back to the main thread, where it settles the chunk unless the
            // budget already did.
            onMain([this, alive, run, index, answer] {
                if (!alive.expired())
                    settleChunk(run, index, answer);
            });
        };
        // A throwing model counts as no answer, which keeps the raw text.
        runTask([model, text, level, deliver] {
            try {
                deliver(model->cleanupDictation(text, level));
            } catch (...) {
                deliver(std::nullopt);
            }
        });
    });
}

void DictationCleanupPipeline::settleChunk(const std::shared_ptr<Run>& run, int index, const std::optional<QString>& answer)
{
    auto& chunk = run->results[size_t(index)];
    if (chunk.settled)
        return; // the budget or the answer came first
    chunk.settled = true;
    --pendingChunks_;
    if (chunk.timer)
        clock_.cancel(*chunk.timer);
    chunk.latency = double(clock_.elapsedMs() - chunk.startMs) / 1000.0;
    const QString raw = run->chunks[index];
    // Whatever back end answered, its reasoning never becomes the user's text.
    const QString cleaned = answer ? SummarizationService::withoutReasoning(*answer) : QString();
    // An empty or over-long answer is dropped in favour of the raw segment and is not counted as
    // cleaned.
    chunk.usedCleaned = !cleaned.isEmpty() && isCleanedTextWithinOutputBudget(cleaned, raw);
    chunk.text = chunk.usedCleaned ? cleaned : raw;
    // Only the last chunk to settle assembles the outcome.
    if (--run->remaining > 0)
        return;

    // A finished cleanup counts as activity, which extends how long the warmed model is reused.
    if (cachedModel_)
        lastActivityAtMs_ = clock_.elapsedMs();
    DictationCleanupOutcome outcome;
    QStringList texts;
    // Results are read in segment order, not in the order they settled.
    for (const auto& result : run->results) {
        texts.append(result.text);
        outcome.chunkLatencies.push_back(result.latency);
        if (result.usedCleaned)
            ++outcome.cleanedChunkCount;
    }
    outcome.text = texts.join(QLatin1Char(' '));
    outcome.totalChunkCount = int(run->results.size());
    // The warm-up figures are the pipeline's latest ones, not necessarily this run's.
    outcome.warmupDuration = lastWarmupDuration_;
    outcome.reusedWarmSession = didReuseWarmSession_;
    // done is moved out so the run cannot call it a second time.
    auto done = std::move(run->done);
    done(outcome);
}

} // namespace kelvara
