#pragma once

#include "core/llm/LanguageModelDictationCleanupRequest.h"
#include "core/llm/LanguageModelTitleRequest.h"

#include <QString>

namespace kelvara {

// A language-model back end (the on-device model or an LM Studio server); callers never learn which.
//
// Threads: every request blocks its caller until the model answers, fails or times out, so call
// from a worker thread (runTask, a SerialQueue, a service's own thread), never the main thread: a
// back end that must wait refuses there with std::logic_error. Calls may overlap; back ends keep no
// per-request state.
// Errors: LanguageModelError (unavailable, emptyResponse); transport, decoding and the platform's
// own failures reach the caller unchanged.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    // The back end's display name ("Apple Intelligence" or "LM Studio").
    virtual QString providerName() const = 0;
    // The model's display or wire name.
    virtual QString modelName() const = 0;

    // A meeting title of at most eight words. Blocking; throws.
    virtual QString deriveTitle(const LanguageModelTitleRequest& request) = 0;
    // Dictation's entry point: cleanupDictation(for:) of a request built from text and level.
    // Blocking; throws what that throws.
    QString cleanupDictation(const QString& text, DictationCleanupAggressiveness aggressiveness);
    // The cleaned text; the text itself at level off, without asking the model. Blocking; throws.
    virtual QString cleanupDictation(const LanguageModelDictationCleanupRequest& request) = 0;
    // Prepares the back end for clean-ups of the request's level. May block like a request; never
    // throws (failures are swallowed).
    virtual void prewarmDictationCleanup(const LanguageModelDictationCleanupRequest& request) = 0;
};

} // namespace kelvara
